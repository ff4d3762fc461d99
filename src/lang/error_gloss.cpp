/*
 * Gives a short English meaning for numbered engine errors. The glosses live in one static table
 * sorted by number, and a static_assert checks that order at compile time. ErrorGlosses hands out
 * the whole table as a span. ErrorGloss finds one number by binary search over the same table and
 * falls back to a general sentence when no row has that number. The search is correct only because
 * of the order check, so any added row must keep the numbers strictly ascending.
 */
#include "lang/error_gloss.h"

#include <algorithm>
#include <iterator>

namespace kr::lang {

namespace {

// Rows must stay in strictly ascending number order with no repeats, because ErrorGloss searches
// this array with lower_bound. A number with no row here, such as 108060, still gets a text:
// kGeneralGloss.
constexpr ErrorGlossRow kGlosses[] = {
    {100000, "license information of the libraries used"},
    {100010, "out of memory"},
    {100030, "the file is of a kind this command does not support"},
    {100070, "the file is not a BMP picture"},
    {100080, "the BMP picture's pixel data lies at an invalid position"},
    {100090, "compressed BMP pictures cannot be read"},
    {100091, "the picture is too large (at most 8192 x 8192)"},
    {100092, "top-down BMP pictures cannot be read"},
    {100200, "the PNG picture could not be read"},
    {100210, "the JPEG picture could not be read"},
    {100215, "the GIF picture could not be read"},
    {100220, "PSD files cannot be read"},
    {100230, "a group on the object path does not exist"},
    {100240, "creating a new object needs ORDER"},
    {100242, "object names cannot contain spaces"},
    {100243, "resizing a picture layer needs both WIDTH and HEIGHT"},
    {100244, "resizing a picture layer needs FILE"},
    {100260, "creating a new item needs CAPTION"},
    {100310, "the layer and its mask layer differ in size"},
    {101000, "an argument's value is out of range (the value and the range follow)"},
    {101010, "an argument's value is too small"},
    {101020, "the argument needs a colour (0 to 0xFFFFFF) or -1"},
    {101030, "the argument needs a colour (0 to 0xFFFFFF)"},
    {101100, "the array has too many elements (at most 4,000,000)"},
    {101110, "an array needs at least one element"},
    {101140, "the variable has the wrong type for this use"},
    {101150, "this system variable cannot be assigned"},
    {101210, "an argument's value is too large"},
    {101220, "the argument cannot be negative"},
    {101230, "the layer does not exist: give FILE or LINK to create it"},
    {101240, "the font number is out of range"},
    {101250, "the layer does not exist"},
    {101280, "a group layer cannot take FILE or LINK"},
    {101281, "SWAP takes no rectangle"},
    {101282, "ROTATE takes no rectangle"},
    {101283, "MOSAIC takes no rectangle"},
    {101284, "SCATTER takes no rectangle"},
    {101291, "a group cannot be the destination of a picture operation"},
    {101292, "a group cannot take FILE"},
    {101293, "the name is a group: a task needs a task name"},
    {101295, "reading a pixel needs both PX and PY"},
    {101296, "this operation needs a destination layer"},
    {101297, "this operation needs a destination layer"},
    {101298, "this operation needs a destination layer"},
    {101300, "closing a block, loop or call that is not open"},
    {101310, "this setting cannot be used for the main window"},
    {101320, "opening a window needs TITLE"},
    {101330, "this window cannot be hidden"},
    {101400, "the task does not exist"},
    {101420, "the SYSTEM task cannot be ended"},
    {101450, "the text argument is empty where a character is needed"},
    {101510, "no movie file name was given"},
    {101520, "the movie could not be played"},
    {101600, "blocks, loops or calls nested too deeply (at most 64)"},
    {102000, "the message has too many characters"},
    {102030, "the value shown in the message is too long (at most 1024 bytes)"},
    {102040, "the font could not be created"},
    {102100, "the save file does not exist"},
    {102110, "the save file has no data of that number"},
    {102120, "the saved variable's type differs from the variable's"},
    {102130, "the task state names a script that does not exist"},
    {102140, "the save file could not be created"},
    {102150, "a save file name cannot contain folder separators"},
    {102160, "the save file name is too long (at most 32 bytes)"},
    {102170, "data of that number is already registered"},
    {104010, "the file could not be read"},
    {104030, "not enough memory to read the file"},
    {104060, "the file does not exist"},
    {104100, "a pack file holds a damaged entry"},
    {104110, "too many folders"},
    {104111, "folders nested too deeply"},
    {104120, "the pack file has another format version"},
    {104130, "too many pack files open at once"},
    {104140, "the pack files hold too many files in all"},
    {104150, "a file appears twice in the pack files"},
    {105000, "the compiled scripts have another format version: compile them again"},
    {105210, "the screen mode could not be changed"},
    {106010, "not enough memory to unpack the file"},
    {107010, "an array subscript is out of range"},
    {108010, "the variable does not exist"},
    {108030, "the file is not a save file"},
    {108040, "the save file has another format"},
    {108050, "picture data cannot be loaded into a variable"},
    {108070, "the saved data is too large"},
    {108080, "the saved data's number of dimensions differs from the variable's"},
    {108090, "the saved array's size differs from the variable's"},
    {108100, "variable data cannot be loaded into a layer"},
    {108110, "the saved picture data is damaged"},
    {108120, "NEXT without LOOP"},
    {108180, "the label does not exist"},
    {108200, "number-to-number or same-type conversions are not allowed"},
    {108210, "the text is not a number"},
    {108220, "the variable is not a text variable"},
    {110010, "the sound device could not be set up"},
    {110200, "too many sound requests"},
    {120010, "the substring's start lies beyond the text"},
    {120020, "the substring's length runs beyond the text"},
    {120110, "the removal's start lies beyond the text"},
    {120120, "the removal's length runs beyond the text"},
    {160010, "texts and numbers cannot be mixed in a calculation"},
    {900000, "internal error: the data has an invalid format"},
    {900010, "internal error: invalid message control code"},
    {900030, "internal error: invalid expression code"},
    {900040, "internal error: buffer too small to unpack the file"},
    {900050, "this command is not implemented in this engine yet"},
    {900070, "internal error: variable number out of range"},
    {901000, "internal error: the window title is too long (at most 128 bytes)"},
    {901020, "internal error: the screen size or a setting is invalid"},
    {901030, "internal error: invalid script number"},
    {901040, "internal error: the pack file could not be opened"},
    {901050, "internal error: the file is damaged"},
};

// Mirrors the catalogue's order check. It returns false as soon as a number is not greater than
// the one before it, which catches both misplaced and duplicated rows; an empty or one-row table
// passes.
constexpr bool GlossesInOrder() {
    for (size_t k = 1; k < std::size(kGlosses); ++k)
        if (kGlosses[k].number <= kGlosses[k - 1].number) return false;
    return true;
}
// Fails the build on a misordered table. ErrorGloss's binary search therefore never runs over
// unsorted data, and at most one row can equal a given number.
static_assert(GlossesInOrder(), "glosses out of order or numbered twice");

// Returned for any number without a row: numbers below the first row, between rows, or above the
// last row. It is a static literal, so the string_view built from it stays valid for the whole
// program.
constexpr const char* kGeneralGloss = "a numbered error of the engine (no English gloss for this number yet)";

}  // namespace

// Exposes the full sorted table as a span over static storage, for callers that need every gloss
// rather than a single lookup.
std::span<const ErrorGlossRow> ErrorGlosses() {
    return kGlosses;
}

// The lookup takes logarithmic time. lower_bound, with the comparator row.number < n, lands on the
// first row whose number is not below the one asked for.
std::string_view ErrorGloss(int number) {
    auto it = std::lower_bound(std::begin(kGlosses), std::end(kGlosses), number,
                               [](const ErrorGlossRow& row, int n) { return row.number < n; });
    // The found row must also match exactly, because lower_bound only gives the first row not
    // below the number. For 101297 the search lands on its own row and returns that row's text.
    // For 108060 it lands on the 108070 row, the numbers differ, and the general gloss comes back.
    // For 0 it lands on 100000, and for 999999 it reaches the end; both also give the general
    // gloss.
    return it != std::end(kGlosses) && it->number == number ? it->english : kGeneralGloss;
}

}  // namespace kr::lang
