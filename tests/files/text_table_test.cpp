// Splitting comma-separated text tables as TEXTLOAD stores them and TEXTCOUNT counts them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/text_table.h"

namespace kr {
namespace {

// TEXTLOAD's fields: the bytes with CR LF appended, fields joined by '|'.
std::string Load(std::string bytes) {
    // The appended CR LF is why "a,b\n" loads as "a|b|": the LF ends the first line and the CR LF
    // ends one more, empty line, which yields one empty field.
    bytes += "\r\n";
    std::string out;
    // The separator goes only between fields, yet an empty field still brings its '|', so "a,\nb"
    // gives "a||b" and " \t\n" gives "|".
    bool first = true;
    SplitTextTable({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                   [&](std::string_view field, bool) {
                       if (!first) out += '|';
                       out += field;
                       first = false;
                   });
    return out;
}

// Counts the bytes exactly as given, without Load's CR LF, so the two can disagree: " \t\n" loads
// as two empty fields but counts 0.
int64_t Count(const std::string& bytes) {
    return CountTextTableFields({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

struct TableCase {
    const char* what;
    std::string bytes;
    std::string fields;  // TEXTLOAD's elements joined by '|'
    int64_t count;       // TEXTCOUNT
};

TEST(TextTable, SplittingRules) {
    const TableCase cases[] = {
        {"three words, a leading blank skipped", "alpha, beta,gamma", "alpha|beta|gamma", 3},
        {"trailing blanks stay", "a ,b\t", "a |b\t", 2},
        {"a comma inside double quotes", "x,\"p,q\"", "x|\"p,q\"", 2},
        {"a comma inside single quotes", "x,'p,q'", "x|'p,q'", 2},
        {"blanks inside quotes stay", "a, \" b\"", "a|\" b\"", 2},
        {"an empty line between lines", "a,b\r\n\r\nc,d", "a|b||c|d", 4},
        {"a final line end leaves one empty line", "a,b\n", "a|b|", 2},
        {"an empty file", "", "", 0},
        {"a line of blanks is empty", " \t\n", "|", 0},
        {"a first comma starts with an empty field", ",a", "|a", 2},
        {"a comma at a line end leaves an empty last field", "a,\nb", "a||b", 3},
        {"CR alone ends a line", "a,b\rc,d", "a|b|c|d", 4},
        {"LF then CR are two line ends", "a,b\n\rc", "a|b||c", 3},
        {"a line without a comma is one field", "hello\nworld", "hello|world", 2},
        {"a line end inside quotes ends the line and the quotes", "\"a\nb,c\"", "\"a|b|c\"", 3},
        {"an apostrophe quotes only to the line end", "it's,x\ny,z", "it's,x|y|z", 3},
        {"two-byte characters with a 0x5C trail byte", "\x83\x5C,\x95\x5C", "\x83\x5C|\x95\x5C", 2},
        {"a lead byte before a comma stands alone", "\x81,a,b", "\x81|a|b", 3},
        {"a lead byte at the very end stands alone", "a,\x83", "a|\x83", 2},
        {"blanks before a two-byte character are skipped", "a,  \x82\xA0", "a|\x82\xA0", 2},
    };
    // SCOPED_TRACE puts the row's description on any failure inside the loop, so a failing case
    // can be told apart.
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Load(c.bytes), c.fields);
        EXPECT_EQ(Count(c.bytes), c.count);
    }
}

TEST(TextTable, EmptyLinesAreMarked) {
    // The trace is "a", an empty line, a line of two blanks that is also reported empty, then "b"
    // and "c". The final LF has nothing after it and yields no field here, because no CR LF is
    // appended.
    std::string bytes = "a\n\n  \nb,c\n";
    std::vector<std::pair<std::string, bool>> got;
    SplitTextTable({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                   [&](std::string_view f, bool empty) { got.emplace_back(std::string(f), empty); });
    std::vector<std::pair<std::string, bool>> want = {{"a", false}, {"", true}, {"", true}, {"b", false}, {"c", false}};
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace kr
