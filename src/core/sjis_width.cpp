/*
 * Converts Shift-JIS text between half-width and full-width forms and changes letter case.
 * ForEachChar splits the text into double-byte codes and single bytes. The conversions look each
 * one up in two byte-indexed tables: WideOf reads them directly in one direction, and NarrowOf
 * searches them linearly in the other. Double-byte results are written with the lead byte first,
 * and characters with no counterpart are copied unchanged.
 */
#include "core/sjis_width.h"

#include <cstdint>

#include "core/sjis.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// Full-width forms of the printable ASCII characters 0x20 to 0x7E.
constexpr uint16_t kWideAscii[95] = {
    0x8140, 0x8149, 0xFA57, 0x8194, 0x8190, 0x8193, 0x8195, 0xFA56,  //  !"#$%&'
    0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,  // ()*+,-./
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,  // 01234567
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148,  // 89:;<=>?
    0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266,  // @ABCDEFG
    0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,  // HIJKLMNO
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276,  // PQRSTUVW
    0x8277, 0x8278, 0x8279, 0x816D, 0x815F, 0x816E, 0x814F, 0x8151,  // XYZ[\]^_
    0x814D, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,  // `abcdefg
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F,  // hijklmno
    0x8290, 0x8291, 0x8292, 0x8293, 0x8294, 0x8295, 0x8296, 0x8297,  // pqrstuvw
    0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8160,          // xyz{|}~
};

// Full-width forms of the half-width katakana and signs 0xA1 to 0xDF.
constexpr uint16_t kWideKana[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342,  // ｡｢｣､･ｦｧｨ
    0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B,  // ｩｪｫｬｭｮｯｰ
    0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,  // ｱｲｳｴｵｶｷｸ
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E,  // ｹｺｻｼｽｾｿﾀ
    0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,  // ﾁﾂﾃﾄﾅﾆﾇﾈ
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,  // ﾉﾊﾋﾌﾍﾎﾏﾐ
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A,  // ﾑﾒﾓﾔﾕﾖﾗﾘ
    0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,          // ﾙﾚﾛﾜﾝﾞﾟ
};
// The half-width voiced and semi-voiced marks; NarrowOf writes one after a base kana.
constexpr uint8_t kVoiced = 0xDE, kSemiVoiced = 0xDF;

// Returns 0 for bytes outside both ranges, such as control bytes, 0x7F to 0xA0 and lead bytes;
// callers read 0 as having no full-width form.
uint16_t WideOf(uint8_t b) {
    if (b >= 0x20 && b <= 0x7E) return kWideAscii[b - 0x20];
    if (b >= 0xA1 && b <= 0xDF) return kWideKana[b - 0xA1];
    return 0;
}

// The half-width form of double-byte `code`: one or two bytes, 0 when it has none.
int NarrowOf(uint16_t code, uint8_t out[2]) {
    // Tries each byte from 0x20 to 0xDF in order and takes the first whose full-width form equals
    // code. For kana that take a mark it also accepts one or two above that form, and writes base
    // then mark as two bytes. out[0] is written on every try, so it means something only when the
    // result is nonzero.
    for (int b = 0x20; b <= 0xDF; ++b) {
        const uint16_t wide = WideOf(static_cast<uint8_t>(b));
        if (wide == 0) continue;
        out[0] = static_cast<uint8_t>(b);
        if (wide == code) return 1;
        // Voiced and semi-voiced katakana follow their base: ｶ..ｺ, ｻ..ｿ, ﾀ..ﾄ, ﾊ..ﾎ.
        const bool voicable = (b >= 0xB6 && b <= 0xC4) || (b >= 0xCA && b <= 0xCE);
        if (voicable && wide + 1 == code) return out[1] = kVoiced, 2;
        if (b >= 0xCA && b <= 0xCE && wide + 2 == code) return out[1] = kSemiVoiced, 2;
    }
    if (code == 0x8394) return out[0] = 0xB3, out[1] = kVoiced, 2;  // ヴ
    return 0;
}

// The other case of double-byte `code`, or `code` when it has none.
uint16_t OtherCase(uint16_t code, bool upper) {
    struct Range {
        uint16_t upperFirst, lowerFirst, count;
    };
    static constexpr Range kLetters[] = {
        {0x8260, 0x8281, 26},  // Ａ-Ｚ / ａ-ｚ
        {0x839F, 0x83BF, 24},  // Α-Ω / α-ω
        {0x8440, 0x8470, 15},  // А-Н / а-н
        {0x844F, 0x8480, 18},  // О-Я / о-я (0x847F is not a character)
    };
    // With upper true a lowercase code becomes uppercase: lowerFirst + 2 of a range becomes
    // upperFirst + 2.
    for (const Range& r : kLetters) {
        if (upper && code >= r.lowerFirst && code < r.lowerFirst + r.count)
            return static_cast<uint16_t>(code - r.lowerFirst + r.upperFirst);
        if (!upper && code >= r.upperFirst && code < r.upperFirst + r.count)
            return static_cast<uint16_t>(code - r.upperFirst + r.lowerFirst);
    }
    return code;
}

char AsciiCase(char c, bool upper) {
    if (upper && c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
    return c;
}

void PutCode(std::string& out, uint16_t code) {
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
}

// Calls f(code, length) for each character: a double-byte code, or a byte.
template <typename F>
void ForEachChar(std::string_view text, F&& f) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        // A lead byte at the very end has no trail byte and is passed as a single byte.
        if (IsSjisLeadByte(b) && i + 1 < text.size()) {
            f(static_cast<uint16_t>(b << 8 | static_cast<uint8_t>(text[i + 1])), 2);
            ++i;
        } else {
            f(b, 1);
        }
    }
}

}  // namespace

std::string SjisToWide(std::string_view text) {
    std::string out;
    ForEachChar(text, [&](uint16_t c, int length) {
        // Each half-width kana byte converts on its own, so a base kana followed by the voiced
        // mark becomes two full-width characters, not one voiced one.
        const uint16_t wide = length == 1 ? WideOf(static_cast<uint8_t>(c)) : 0;
        if (wide) PutCode(out, wide);
        else if (length == 2) PutCode(out, c);
        else out.push_back(static_cast<char>(c));
    });
    return out;
}

std::string SjisToNarrow(std::string_view text) {
    std::string out;
    ForEachChar(text, [&](uint16_t c, int length) {
        uint8_t narrow[2];
        // Only double-byte codes are narrowed; single bytes, lone lead bytes included, pass
        // through.
        const int n = length == 2 ? NarrowOf(c, narrow) : 0;
        if (n > 0) out.append(reinterpret_cast<const char*>(narrow), static_cast<size_t>(n));
        else if (length == 2) PutCode(out, c);
        else out.push_back(static_cast<char>(c));
    });
    return out;
}

std::string SjisMultiByteCase(std::string_view text, bool upper) {
    std::string out;
    ForEachChar(text, [&](uint16_t c, int length) {
        // Changes the case of ASCII letters and of the full-width Latin, Greek and Cyrillic
        // letters OtherCase knows; SjisAsciiCase below changes ASCII only and copies every
        // double-byte character.
        if (length == 2) PutCode(out, OtherCase(c, upper));
        else out.push_back(AsciiCase(static_cast<char>(c), upper));
    });
    return out;
}

std::string SjisAsciiCase(std::string_view text, bool upper) {
    std::string out;
    ForEachChar(text, [&](uint16_t c, int length) {
        if (length == 2) PutCode(out, c);
        else out.push_back(AsciiCase(static_cast<char>(c), upper));
    });
    return out;
}

}  // namespace kr
