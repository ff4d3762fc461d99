// Text literals of compiled expressions: what the compiler encodes, the engine decodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/text_operand.h"

namespace kr::lang {
namespace {

std::string Decode(std::string_view operand, size_t limit = 4095) {
    std::string out(limit, '\0');
    out.resize(DecodeTextOperand({reinterpret_cast<const uint8_t*>(operand.data()), operand.size()}, out.data(), limit));
    return out;
}

TEST(TextOperand, EveryTextSurvivesTheRoundTrip) {
    const std::string allDelimiters = "\"'|~^`#$@!&%";
    const std::vector<std::string> texts = {
        "",
        "plain",
        "back\\slash, line\nfeed and\ttab",
        "\\n is two characters here",
        allDelimiters,                        // the first free byte outside the candidates
        allDelimiters + "\x01\x02",
        "\x83\x5C\x95\x5C",                   // "ソ表": trail bytes that look like backslashes
        "\x82\xA0\"\x82\xA2",                 // a quote between double-byte characters
    };
    for (const std::string& text : texts) {
        const std::string operand = EncodeTextOperand(text);
        ASSERT_GE(operand.size(), 2u);
        EXPECT_EQ(operand.front(), operand.back());
        EXPECT_EQ(Decode(operand), text) << operand;
    }
}

TEST(TextOperand, DecodingRulesAndLimits) {
    struct Case {
        std::string operand;
        size_t limit;
        std::string text;
    };
    const Case cases[] = {
        {"\"a\\qb\"", 100, "aqb"},             // a backslash before another byte is dropped
        {"\"a\\\"b\"", 100, "a"},              // ... so it cannot protect the delimiter
        {"\"ab", 100, "ab"},                   // no closing delimiter: the operand's end
        {"|\x83|x|", 100, "\x83|x"},           // a lead byte takes the delimiter as its trail
        {"\"abcdef\"", 4, "abcd"},             // cut at the limit
        {"\"abc\x82\xA0\"", 4, "abc"},         // a double-byte character is never split
        {"\"abc\\n\"", 3, "abc"},
        {"", 100, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.operand, c.limit), c.text) << c.operand;
}

}  // namespace
}  // namespace kr::lang
