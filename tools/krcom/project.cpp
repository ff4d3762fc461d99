// The project file (*.krproj) and the reading of script sources.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string_view>
#include <utility>

#include "core/sjis.h"
#include "krcom.h"
#include "platform/system.h"

namespace krcom {

namespace {

// Strips only spaces, tabs and CR, so a line read with getline loses any CR left from a CR LF
// ending. For a blank line `a` is npos and the result is empty. For "  ab\r", a = 2 and b = 3,
// giving substr(2, 2) = "ab".
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Base 0 lets stoll accept decimal, "0x" hex and leading-zero octal; "0x10" gives 16. The `used`
// check rejects trailing text such as "12px", though `out` has then already been set to 12.
// Non-numeric or out-of-range text throws and gives false.
bool ParseInt(const std::string& v, int64_t& out) {
    if (v.empty()) return false;
    try {
        size_t used = 0;
        out = std::stoll(v, &used, 0);
        return used == v.size();
    } catch (...) {
        return false;
    }
}

bool ReadWholeFile(const fs::path& path, std::string& out) {
    // Opened in binary mode so that CR bytes reach the line-end and encoding checks unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return static_cast<bool>(in) || in.eof();
}

// True when `text` is well-formed UTF-8.
// The offset of the first byte that does not start a valid UTF-8 sequence (npos when there is
// none); `multibyte` counts the valid sequences of two or more bytes before it.
size_t FirstInvalidUtf8(std::string_view text, size_t& multibyte) {
    // The counter is reset here, so the caller's value on entry does not matter.
    multibyte = 0;
    size_t i = 0, n = text.size();
    while (i < n) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        size_t extra;
        // Lead bytes pick the sequence length. 0x80 to 0xBF (continuation bytes), 0xC0, 0xC1 and
        // 0xF5 and above are rejected as starts.
        if (c < 0x80) extra = 0;
        else if (c >= 0xC2 && c <= 0xDF) extra = 1;
        else if (c >= 0xE0 && c <= 0xEF) extra = 2;
        else if (c >= 0xF0 && c <= 0xF4) extra = 3;
        else return i;
        // Written as a subtraction so that i + extra cannot overflow. A sequence cut off by the
        // end of the text reports its lead byte; for "\xE3\x81", n = 2 and extra 2 > 1 gives 0.
        if (extra > n - i - 1) return i;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return i;
        // Only fully checked sequences of two or more bytes are counted; ReadSource uses the count
        // to guess which encoding a faulty file was meant to be in.
        if (extra > 0) ++multibyte;
        i += extra + 1;
    }
    return std::string_view::npos;
}

bool IsUtf8(std::string_view text) {
    size_t multibyte = 0;
    return FirstInvalidUtf8(text, multibyte) == std::string_view::npos;
}

// The offset of the first byte that is not part of a Shift-JIS character, or npos.
size_t FirstInvalidSjis(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (kr::IsSjisLeadByte(c)) {
            // A lead byte in the last position reads its trail as 0, which the range test below
            // rejects.
            uint8_t t = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : 0;
            // A trail byte must lie in 0x40 to 0xFC and must not be 0x7F; the pair is then skipped
            // whole.
            if (t < 0x40 || t == 0x7F || t > 0xFC) return i;
            ++i;
        } else if (c == 0x80 || c == 0xA0 || c >= 0xFD) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The length of the line end at text[i] (LF, CR LF or a lone CR), 0 when there is none.
size_t LineEndLength(std::string_view text, size_t i) {
    // The caller must keep i below text.size(). A CR followed by LF counts as one two-byte line
    // end.
    if (text[i] == '\n') return 1;
    if (text[i] != '\r') return 0;
    return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
}

// Line (from 1) and column (characters from 1, a Shift-JIS pair or UTF-8 sequence counting
// once) of byte `at` of a source text.
std::pair<int, int> PlaceOf(std::string_view text, size_t at, bool utf8) {
    int line = 1;
    size_t lineStart = 0;
    // Counts line ends before `at`, so CR LF adds one line, not two, and lineStart ends up just
    // after the last line end.
    for (size_t i = 0; i < at;) {
        size_t end = LineEndLength(text, i);
        if (end == 0) {
            ++i;
            continue;
        }
        i += end;
        ++line;
        lineStart = i;
    }
    std::string_view prefix = text.substr(lineStart, at - lineStart);
    int column = 1;
    // Each pass moves one character, first skipping the rest of its bytes. For the UTF-8 prefix
    // "a" followed by a three-byte character, the column reaches 3, so byte `at` is the third
    // character.
    for (size_t i = 0; i < prefix.size(); ++i, ++column) {
        uint8_t c = static_cast<uint8_t>(prefix[i]);
        if (utf8) {
            while (i + 1 < prefix.size() && (static_cast<uint8_t>(prefix[i + 1]) & 0xC0) == 0x80) ++i;
        } else if (kr::IsSjisLeadByte(c)) {
            ++i;
        }
    }
    return {line, column};
}

std::string HexByte(uint8_t b) {
    const char* digits = "0123456789ABCDEF";
    // Always two upper-case digits, so 0xA5 gives "0xA5".
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

size_t Utf8Length(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c >> 6) != 2) ++n;
    return n;
}

}  // namespace

void Diagnostics::error(const std::string& file, int line, int column, const std::string& message) {
    // Each call adds to the error count and writes one "file:line:column: error: message" line;
    // warning does the same with its own count.
    ++errors_;
    out_ << file << ":" << line << ":" << column << ": error: " << message << "\n";
}

void Diagnostics::warning(const std::string& file, int line, int column, const std::string& message) {
    ++warnings_;
    out_ << file << ":" << line << ":" << column << ": warning: " << message << "\n";
}

// Resets the config to its defaults and clears the script list before parsing, so nothing from an
// earlier call survives. Every bad line is reported before false is returned, and the size and
// tick checks run only when all lines parsed.
bool ReadProject(const fs::path& path, Project& project, Diagnostics& diag) {
    const std::string file = path.string();
    std::string text;
    if (!ReadWholeFile(path, text)) {
        diag.error(file, 1, 1, "cannot read the project file");
        return false;
    }
    // Drops a leading UTF-8 byte order mark, so the first key still matches.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    kr::EngineConfig& config = project.config;
    config = kr::EngineConfig{};
    // Codes as in the maps below: png, bmp, jpg, gif for pictures and ogg, wav for sounds. Zero
    // slots are unused.
    config.pictureExtensionOrder = {1, 2, 3, 4, 0, 0, 0, 0};
    config.soundExtensionOrder = {1, 2, 0, 0};
    config.screenWidth = 640;
    config.screenHeight = 480;
    // Script names are joined to the project file's folder, so they are relative to it unless
    // absolute.
    project.folder = path.parent_path();
    project.scripts.clear();

    std::istringstream lines(text);
    std::string raw;
    int lineNo = 0;
    bool ok = true;
    while (std::getline(lines, raw)) {
        ++lineNo;
        std::string line = Trim(raw);
        // '#' starts a comment only as the first non-blank character of a line.
        if (line.empty() || line[0] == '#') continue;
        // The first '=' splits the line, so a value may itself contain '='.
        size_t eq = raw.find('=');
        if (eq == std::string::npos) {
            diag.error(file, lineNo, 1, "expected 'key = value'");
            ok = false;
            continue;
        }
        std::string key = Trim(raw.substr(0, eq)), value = Trim(raw.substr(eq + 1));
        // One-based character column of the first non-blank byte after '='. For "title = x", eq =
        // 6, the value starts at byte 8 and the column is 9. An empty value gives the column just
        // past the line's end.
        int valueColumn = static_cast<int>(Utf8Length(std::string_view(raw).substr(0, raw.find_first_not_of(" \t", eq + 1)))) + 1;
        auto fail = [&](const std::string& message) {
            diag.error(file, lineNo, valueColumn, message);
            ok = false;
        };
        if (key == "title") {
            // Only one pair of enclosing quotes is removed; inner quotes stay.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if (!IsUtf8(value)) {
                fail("the title is not valid UTF-8");
                continue;
            }
            config.title = kr::Utf8ToCp932(value);
            // The limit is measured after conversion, in Shift-JIS bytes. The over-long title is
            // still stored, but ReadProject then returns false.
            if (config.title.size() > 128) fail("the title is longer than 128 bytes in Shift-JIS");
            continue;
        }
        if (key == "scripts") {
            std::istringstream words(value);
            std::string w;
            while (words >> w) project.scripts.push_back(project.folder / fs::path(w));
            continue;
        }
        if (key == "picture_order" || key == "sound_order") {
            static const std::map<std::string, uint8_t> pictures{{"png", 1}, {"bmp", 2}, {"jpg", 3}, {"gif", 4}};
            static const std::map<std::string, uint8_t> sounds{{"ogg", 1}, {"wav", 2}};
            const bool picture = key == "picture_order";
            const auto& names = picture ? pictures : sounds;
            std::istringstream words(value);
            std::string w;
            // At most four picture or two sound extensions. Unused slots stay 0, so an empty value
            // sets every slot to 0.
            size_t slot = 0, slots = picture ? 4 : 2;
            std::array<uint8_t, 8> order{};
            bool good = true;
            while (words >> w) {
                auto it = names.find(w);
                // Stops at the first unknown name, a name past the slot limit, or a name already
                // placed; "png png" fails on the second word.
                if (it == names.end() || slot >= slots ||
                    std::find(order.begin(), order.begin() + slot, it->second) != order.begin() + slot) {
                    fail("unknown, repeated or extra extension '" + w + "' in " + key);
                    good = false;
                    break;
                }
                order[slot++] = it->second;
            }
            // On failure the order set before this line is kept.
            if (!good) continue;
            if (picture) config.pictureExtensionOrder = order;
            else std::copy_n(order.begin(), 4, config.soundExtensionOrder.begin());
            continue;
        }
        int64_t n = 0;
        static const char* const numericKeys[] = {"width", "height", "show_on_first_frame", "tick_on_thread", "debug",
                                                  "use_sound_device", "keep_sizing_frame", "window_style",
                                                  "prefer_loose_unpacked", "prefer_loose_packed"};
        if (std::find_if(std::begin(numericKeys), std::end(numericKeys), [&](const char* k) { return key == k; }) ==
            std::end(numericKeys)) {
            // An unknown key is reported at column 1, where the key starts, not at the value.
            diag.error(file, lineNo, 1, "unknown key '" + key + "'");
            ok = false;
            continue;
        }
        if (!ParseInt(value, n)) {
            fail("'" + key + "' needs a number");
            continue;
        }
        const bool isSize = key == "width" || key == "height";
        // The non-size keys are held to 0 to 255 so that the uint8_t fields take them unchanged.
        // tick_on_thread is narrowed further after parsing.
        if (isSize ? (n < 0 || n > 8192) : (n < 0 || n > 255)) {
            fail("'" + key + "' is out of range (" + (isSize ? std::string("0 to 8192") : std::string("0 to 255")) + ")");
            continue;
        }
        if (key == "width") config.screenWidth = static_cast<int32_t>(n);
        else if (key == "height") config.screenHeight = static_cast<int32_t>(n);
        else if (key == "show_on_first_frame") config.showOnFirstFrame = static_cast<uint8_t>(n);
        else if (key == "tick_on_thread") config.tickOnThread = static_cast<int32_t>(n);
        else if (key == "debug") config.debugFeatures = static_cast<uint8_t>(n);
        else if (key == "use_sound_device") config.useDirectSound = static_cast<uint8_t>(n);
        else if (key == "keep_sizing_frame") config.keepSizingFrame = static_cast<uint8_t>(n);
        else if (key == "window_style") config.windowStyleVariant = static_cast<uint8_t>(n);
        else if (key == "prefer_loose_unpacked") config.preferLooseWhenUnpacked = static_cast<uint8_t>(n);
        else if (key == "prefer_loose_packed") config.preferLooseWhenPacked = static_cast<uint8_t>(n);
    }
    if (!ok) return false;
    // Only 0 by 0 selects the desktop size. Width 0 with height 480 is not desktop and fails the
    // 128 minimum.
    bool desktop = config.screenWidth == 0 && config.screenHeight == 0;
    if (!desktop && (config.screenWidth < 128 || config.screenWidth > 8192 || config.screenHeight < 16 ||
                     config.screenHeight > 8192)) {
        // Reported at 1:1 because the line that set the size is not tracked.
        diag.error(file, 1, 1, "the screen size must be 128..8192 by 16..8192 (or 0 by 0 for the desktop size)");
        return false;
    }
    if (config.tickOnThread != 0 && config.tickOnThread != 1) {
        diag.error(file, 1, 1, "tick_on_thread must be 0 or 1");
        return false;
    }
    return true;
}

// Decides the encoding, then splits into lines stored as Shift-JIS. `out` is left untouched on a
// read or encoding failure. Lines whose characters have no Shift-JIS form are reported, but all
// lines are still stored.
bool ReadSource(const fs::path& path, const std::string& displayName, const std::string& listName, SourceFile& out,
                Diagnostics& diag) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        diag.error(displayName, 1, 1, "cannot read the source file");
        return false;
    }
    bool utf8 = true;
    bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (bom) text.erase(0, 3);
    // A source is UTF-8 throughout, or (without the UTF-8 mark) Shift-JIS throughout; a byte
    // that fits neither is reported, never replaced.
    size_t multibyte = 0;
    size_t badUtf8 = FirstInvalidUtf8(text, multibyte);
    utf8 = badUtf8 == std::string::npos;
    // The Shift-JIS check runs only for text that is not valid UTF-8 and has no byte order mark; a
    // marked file must be UTF-8.
    size_t badSjis = utf8 || bom ? std::string::npos : FirstInvalidSjis(text);
    if (!utf8 && (bom || badSjis != std::string::npos)) {
        // Characters of several bytes before the fault say which one was meant.
        bool meantUtf8 = bom || multibyte > 0;
        // With no mark and no multibyte UTF-8 before the fault, the Shift-JIS fault offset is
        // reported. An ASCII file with a stray 0xFF is therefore reported as "neither".
        size_t bad = meantUtf8 ? badUtf8 : badSjis;
        auto [line, column] = PlaceOf(text, bad, meantUtf8);
        std::string byte = HexByte(static_cast<uint8_t>(text[bad]));
        diag.error(displayName, line, column,
                   meantUtf8 ? "byte " + byte + " is not valid UTF-8 (the file is UTF-8 up to here)"
                             : "byte " + byte + " is neither UTF-8 nor Shift-JIS");
        return false;
    }
    // Reached for valid UTF-8, or for valid Shift-JIS without a mark; in the second case `utf8` is
    // false and lines are kept as read.
    out.displayName = displayName;
    out.listName = listName;
    out.lines.clear();
    size_t start = 0;
    bool ok = true;
    int lineNo = 0;
    // `<=` lets an empty text yield one empty line; the loop ends only through the breaks below.
    while (start <= text.size()) {
        // Lines end in LF, CR LF or a lone CR.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        ++lineNo;
        if (utf8) {
            std::string sjis = kr::Utf8ToCp932(line);
            // The converter writes '?' for characters that Shift-JIS lacks: find the first one.
            if (std::count(sjis.begin(), sjis.end(), '?') != std::count(line.begin(), line.end(), '?')) {
                size_t column = 1;
                // Walks the line one character at a time, using the lead byte for the length. Each
                // character is converted alone, and a literal "?" is passed over, to find the
                // column of the first one that fails.
                for (size_t i = 0; i < line.size();) {
                    size_t len = 1;
                    unsigned char c = static_cast<unsigned char>(line[i]);
                    if (c >= 0xF0) len = 4;
                    else if (c >= 0xE0) len = 3;
                    else if (c >= 0xC0) len = 2;
                    std::string ch = line.substr(i, len);
                    if (ch != "?" && kr::Utf8ToCp932(ch).find('?') != std::string::npos) break;
                    i += len;
                    ++column;
                }
                // One error per line; later lines are still checked, so every such line is
                // reported.
                diag.error(displayName, lineNo, static_cast<int>(column), "this character has no Shift-JIS form");
                ok = false;
            }
            line = std::move(sjis);
        }
        // The line end of the last line does not start another one.
        if (end == text.size() && line.empty() && !out.lines.empty()) break;
        out.lines.push_back(std::move(line));
        if (end == text.size()) break;
        // Skips CR LF as one line end, so it does not make an empty line.
        start = end + LineEndLength(text, end);
    }
    return ok;
}

}  // namespace krcom
