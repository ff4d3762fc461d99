// Text conversion between code page 932 and UTF-8 through iconv.
#include "platform/system.h"

#include <iconv.h>

#include <cerrno>

namespace kr {

namespace {
// Converts through a 1024-byte buffer that is appended after every iconv call; if the converter
// cannot be opened, the input comes back unchanged.
std::string Convert(const char* to, const char* from, std::string_view in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    out.reserve(in.size() * 2);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[1024];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, sizeof buf - dstLeft);
        if (r == static_cast<size_t>(-1)) {
            // E2BIG only means the buffer filled; its output is already appended, so loop with an
            // empty buffer.
            if (errno == E2BIG) continue;
            // An invalid or incomplete sequence: one '?' for the byte, then go on.
            out.push_back('?');
            // Skips exactly one byte, so the byte after a bad lead byte is tried again; the reset
            // below clears any shift state.
            ++src;
            --srcLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    // Writes any closing shift sequence the target encoding needs.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, sizeof buf - dstLeft);
    iconv_close(cd);
    return out;
}

bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}
}  // namespace

// ASCII-only text is returned as is, without opening a converter.
std::string Cp932ToUtf8(std::string_view sjis) { return IsAscii(sjis) ? std::string(sjis) : Convert("UTF-8", "CP932", sjis); }
std::string Utf8ToCp932(std::string_view utf8) { return IsAscii(utf8) ? std::string(utf8) : Convert("CP932", "UTF-8", utf8); }

}  // namespace kr
