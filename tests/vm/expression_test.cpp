// The expression evaluator: compiled token bytes built by hand, evaluated in each mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "vm/expr_tokens.h"
#include "vm/expression.h"
#include "vm/system_variables.h"
#include "vm/variables.h"

namespace kr {
namespace {

using namespace test::tokens;

// Variables of the fixture.
constexpr uint16_t kInt = 1000;      // 5
// Element k of the flat storage holds 10 k, and [r][c] maps to k = r * 4 + c, so [1][2] is k = 6
// with value 60 and [2][3] is k = 11 with value 110, as the cases below expect.
constexpr uint16_t kGrid = 1001;     // int[3][4], element k = 10 k
constexpr uint16_t kFloat = 1002;    // 2.5
constexpr uint16_t kText = 1003;     // "ab"
// Only element 0 is stored as 2, and element 1 keeps the declared 0. As an inner subscript,
// kIndexes[0] = 2 turns grid[kIndexes[0]][1] into k = 9, value 90, and kIndexes[1] = 0 turns
// grid[...][3] into k = 3, value 30.
constexpr uint16_t kIndexes = 1005;  // int[2] = {2, 0}
// Its single element is 0, so kZero[kZero[...[0]]] stays in range at any depth, which the
// nesting-limit test relies on.
constexpr uint16_t kZero = 1006;     // int[1] = {0}
// Lies inside the 1100-entry table but is never declared, unlike 2000, which lies past the table's
// end.
constexpr uint16_t kUndeclared = 1099;

// Each test gets its own platform and engine, so flags such as referenceOnly or load mode that one
// test sets don't reach another.
struct EvalFixture : testing::Test {
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    // Holds a reference to *platform, so platform must stay declared above it, because members
    // initialise in declaration order.
    Engine engine{*platform};

    void SetUp() override {
        // With 1100 entries, ids 1000 to 1099 are valid slots; the cases use 2000 to reach an id
        // outside the table.
        CreateVariableTable(engine, 1100);
        ASSERT_EQ(DeclareInt(engine, kInt, {}, 5), 0);
        // The dimensions give a count followed by the sizes, here two dimensions of 3 and 4.
        ASSERT_EQ(DeclareInt(engine, kGrid, {2, {3, 4}}, 0), 0);
        // Stores go by flat index over all 3 * 4 = 12 elements.
        for (int k = 0; k < 12; ++k) ASSERT_EQ(StoreInt(engine, kGrid, k, 10 * k), 0);
        ASSERT_EQ(DeclareFloat(engine, kFloat, {}, 2.5), 0);
        ASSERT_EQ(DeclareText(engine, kText, {}, "ab"), 0);
        ASSERT_EQ(DeclareInt(engine, kIndexes, {1, {2}}, 0), 0);
        ASSERT_EQ(StoreInt(engine, kIndexes, 0, 2), 0);
        ASSERT_EQ(DeclareInt(engine, kZero, {1, {1}}, 0), 0);
        // The cases read element 65 of id 105 and expect "A", and they treat element 256 as out of
        // range, which matches this size of 256.
        ASSERT_EQ(DeclareText(engine, 105, {1, {256}}, ""), 0);  // CHAR, as the compiler declares it
        // The cases still expect 3.141592653589793 when they read id 10, so the value read does
        // not come from this stored 0.
        ASSERT_EQ(DeclareFloat(engine, 10, {}, 0), 0);           // PI
    }

    // Runs `f` with standard error captured; returns the number of the first error with stop
    // it reported (0 for none).
    template <typename Fn>
    int Reported(Fn&& f) {
        // Cleared first so that only a stop raised inside f is reported, not one left from an
        // earlier case.
        engine.errors.stopReported = false;
        engine.errors.firstStopNumber = 0;
        testing::internal::CaptureStderr();
        f();
        // The captured text is thrown away; capturing only keeps the expected error messages out
        // of the test output.
        testing::internal::GetCapturedStderr();
        return engine.errors.stopReported ? engine.errors.firstStopNumber : 0;
    }
};

enum class Entry { Int, Num, Float, Text };
using Value = std::variant<int64_t, double, std::string>;

struct Case {
    const char* what;
    Bytes expr;
    Entry entry;
    // Evaluation mode passed to the evaluator. In these cases 1 gives integer arithmetic, 2
    // floating arithmetic, 3 a text result with integer arithmetic (s of 2.5 gives "2") and 4 a
    // text result with floating arithmetic (s of 3.5 gives "3.500000"); 7 fails.
    uint8_t type;
    Value expected;  // ignored when an error is expected
    // First stop number the evaluation must report; 0 means it must succeed.
    int error = 0;
};

// Evaluates the case through its entry point; the result lands in `i`, `d` or `text`.
int EvalCase(Engine& engine, const Case& c, int64_t& i, double& d, TextBuffer& text) {
    // Each entry writes only its own output: Int writes i, Num and Float write d, and Text writes
    // text, so the other two stay as the caller set them.
    switch (c.entry) {
        case Entry::Int: return IntEval(engine, c.type, c.expr, i);
        case Entry::Num: return NumEval(engine, c.type, c.expr, d);
        case Entry::Float: return FloatEval(engine, c.type, c.expr, d);
        case Entry::Text: return TextEval(engine, c.type, c.expr, text);
    }
    // Reached only for a value outside the enumeration; -1 matches the evaluators' failure result.
    return -1;
}

TEST_F(EvalFixture, OperatorsLiteralsAndModes) {
    // 4094 bytes plus the two-byte kA make 4096, one past the 4095-byte text limit, so the whole
    // character is dropped and the result is a4094. With 4093 bytes the sum is exactly 4095, and
    // kA is kept.
    const std::string a4094(4094, 'a');
    const std::string a4093(4093, 'a');
    const std::string kA = "\x82\xA0";  // a double-byte character
    // Cases that expect an error still give 0 or an empty text as their value, which the loop
    // never reads; "empty expression" succeeds with 0 and no error.
    const Case cases[] = {
        // Literals in every width; floats truncate toward zero in integer arithmetic.
        {"int8", E({B(-7)}), Entry::Int, 1, int64_t{-7}},
        {"int16", E({W(-30000)}), Entry::Int, 1, int64_t{-30000}},
        {"int32", E({I(-2000000000)}), Entry::Int, 1, int64_t{-2000000000}},
        {"int64", E({L(INT64_MIN)}), Entry::Int, 1, INT64_MIN},
        {"int64 in float", E({L(1), L(3), Op(ExprOp::Divide)}), Entry::Num, 2, 1.0 / 3.0},
        {"2.9 as int", E({F(2.9)}), Entry::Int, 1, int64_t{2}},
        {"-2.9 as int", E({F(-2.9)}), Entry::Int, 1, int64_t{-2}},
        {"float result truncated", E({F(2.9)}), Entry::Int, 2, int64_t{2}},
        {"int result converted", E({B(7), B(2), Op(ExprOp::Divide)}), Entry::Num, 1, 3.0},
        {"FloatEval ignores the type", E({B(7), B(2), Op(ExprOp::Divide)}), Entry::Float, 1, 3.5},
        {"NaN to int", E({F(std::nan(""))}), Entry::Int, 2, int64_t{0}},
        {"huge to int", E({F(1e300)}), Entry::Int, 2, INT64_MAX},
        {"minus huge to int", E({F(-1e300)}), Entry::Int, 2, INT64_MIN},
        // Integer division and remainder.
        {"7 / 0", E({B(7), B(0), Op(ExprOp::Divide)}), Entry::Int, 1, int64_t{0}},
        {"7 % 0", E({B(7), B(0), Op(ExprOp::Remainder)}), Entry::Int, 1, int64_t{0}},
        {"-7 / 2", E({B(-7), B(2), Op(ExprOp::Divide)}), Entry::Int, 1, int64_t{-3}},
        {"-7 % 2", E({B(-7), B(2), Op(ExprOp::Remainder)}), Entry::Int, 1, int64_t{-1}},
        {"min / -1", E({L(INT64_MIN), B(-1), Op(ExprOp::Divide)}), Entry::Int, 1, INT64_MIN},
        {"min % -1", E({L(INT64_MIN), B(-1), Op(ExprOp::Remainder)}), Entry::Int, 1, int64_t{0}},
        {"max + 1 wraps", E({L(INT64_MAX), B(1), Op(ExprOp::Add)}), Entry::Int, 1, INT64_MIN},
        {"min * -1 wraps", E({L(INT64_MIN), B(-1), Op(ExprOp::Multiply)}), Entry::Int, 1, INT64_MIN},
        {"negate min", E({L(INT64_MIN), Op(ExprOp::Negate)}), Entry::Int, 1, INT64_MIN},
        {"6 - 9", E({B(6), B(9), Op(ExprOp::Subtract)}), Entry::Int, 1, int64_t{-3}},
        {"bitwise", E({B(12), B(10), Op(ExprOp::BitAnd), B(1), Op(ExprOp::BitOr), B(3), Op(ExprOp::BitXor)}), Entry::Int, 1, int64_t{10}},
        // Floating arithmetic.
        {"float 7 % 2 keeps 7", E({B(7), B(2), Op(ExprOp::Remainder)}), Entry::Num, 2, 7.0},
        {"float 6 A 3 keeps 6", E({B(6), B(3), Op(ExprOp::BitAnd)}), Entry::Num, 2, 6.0},
        {"float 1 / 0", E({F(1.0), B(0), Op(ExprOp::Divide)}), Entry::Num, 2, 0.0},
        {"float negate", E({F(1.5), Op(ExprOp::Negate)}), Entry::Num, 2, -1.5},
        // Comparisons and logic give 1 or 0 in the current arithmetic.
        {"3 < 5", E({B(3), B(5), Op(ExprOp::Less)}), Entry::Int, 1, int64_t{1}},
        {"5 > 5", E({B(5), B(5), Op(ExprOp::Greater)}), Entry::Int, 1, int64_t{0}},
        {"5 >= 5", E({B(5), B(5), Op(ExprOp::GreaterEqual)}), Entry::Int, 1, int64_t{1}},
        {"6 <= 5", E({B(6), B(5), Op(ExprOp::LessEqual)}), Entry::Int, 1, int64_t{0}},
        {"min < 0 signed", E({L(INT64_MIN), B(0), Op(ExprOp::Less)}), Entry::Int, 1, int64_t{1}},
        {"2 && 0", E({B(2), B(0), Op(ExprOp::LogicalAnd)}), Entry::Int, 1, int64_t{0}},
        {"2 || 0", E({B(2), B(0), Op(ExprOp::LogicalOr)}), Entry::Int, 1, int64_t{1}},
        {"float 0.5 == 0.5", E({F(0.5), F(0.5), Op(ExprOp::Equal)}), Entry::Num, 2, 1.0},
        {"float 0.5 != 0.25", E({F(0.5), F(0.25), Op(ExprOp::NotEqual)}), Entry::Num, 2, 1.0},
        {"float 0.5 truthy", E({F(0.5), F(0.5), Op(ExprOp::LogicalAnd)}), Entry::Num, 2, 1.0},
        // Texts.
        {"ab = ab", E({M("ab"), M("ab"), Op(ExprOp::Equal)}), Entry::Int, 1, int64_t{1}},
        {"ab = ac", E({M("ab"), M("ac"), Op(ExprOp::Equal)}), Entry::Int, 1, int64_t{0}},
        {"ab != a", E({M("ab"), M("a"), Op(ExprOp::NotEqual)}), Entry::Int, 1, int64_t{1}},
        {"texts compared in float", E({M("ab"), M("ab"), Op(ExprOp::Equal)}), Entry::Num, 2, 1.0},
        {"ab + 1", E({M("ab"), B(1), Op(ExprOp::Add)}), Entry::Int, 1, int64_t{0}, 160010},
        {"1 = ab", E({B(1), M("ab"), Op(ExprOp::Equal)}), Entry::Int, 1, int64_t{0}, 160010},
        {"concatenation", E({M("ab"), M("cd"), Op(ExprOp::Add), M("e"), Op(ExprOp::Add)}), Entry::Text, 3,
         std::string("abcde")},
        {"escapes", E({M("a\\\\b\\nc\\td\\qe")}), Entry::Text, 3, std::string("a\\b\nc\tdqe")},
        {"backslash does not protect the delimiter", E({M("a\\\"b")}), Entry::Text, 3, std::string("a")},
        {"double-byte character holding the delimiter", E({M("\x81@x", '@')}), Entry::Text, 3,
         std::string("\x81@x")},
        {"double-byte character holding a backslash", E({M("\x95\\n")}), Entry::Text, 3,
         std::string("\x95\\n")},
        {"literal cut at 4095", E({M(std::string(5000, 'x'))}), Entry::Text, 3, std::string(4095, 'x')},
        {"concatenation cut before a split character", E({M(a4094), M(kA), Op(ExprOp::Add)}), Entry::Text, 3, a4094},
        {"concatenation filling 4095", E({M(a4093), M(kA), Op(ExprOp::Add)}), Entry::Text, 3, a4093 + kA},
        {"number result gives no text", E({B(5)}), Entry::Text, 3, std::string()},
        {"s of 3.5", E({F(3.5), Op(ExprOp::ToText)}), Entry::Text, 4, std::string("3.500000")},
        {"s of -5", E({B(-5), Op(ExprOp::ToText)}), Entry::Text, 3, std::string("-5")},
        {"s of 2.5 in integer mode", E({F(2.5), Op(ExprOp::ToText)}), Entry::Text, 3, std::string("2")},
        {"s of min", E({L(INT64_MIN), Op(ExprOp::ToText)}), Entry::Text, 3, std::string("-9223372036854775808")},
        // Text to number.
        {"12.5 as int", E({M("12.5"), Op(ExprOp::ToNumber)}), Entry::Int, 1, int64_t{12}},
        {"12.5 as float", E({M("12.5"), Op(ExprOp::ToNumber)}), Entry::Num, 2, 12.5},
        {"0x1F", E({M("0x1F"), Op(ExprOp::ToNumber)}), Entry::Int, 1, int64_t{31}},
        {"0x 16 digits", E({M("0xFFFFFFFFFFFFFFFF"), Op(ExprOp::ToNumber)}), Entry::Int, 1, int64_t{-1}},
        {"0x 17 digits", E({M("0x1FFFFFFFFFFFFFFFF"), Op(ExprOp::ToNumber)}), Entry::Int, 1, int64_t{0}, 108210},
        {"0x alone", E({M("0x"), Op(ExprOp::ToNumber)}), Entry::Int, 1, int64_t{0}, 108210},
        {"-42", E({M("-42"), Op(ExprOp::ToNumber)}), Entry::Int, 1, int64_t{-42}},
        {"empty text", E({M(""), Op(ExprOp::ToNumber)}), Entry::Int, 1, int64_t{0}},
        {"digits too many saturate", E({M("99999999999999999999"), Op(ExprOp::ToNumber)}), Entry::Int, 1, INT64_MAX},
        {"abc", E({M("abc"), Op(ExprOp::ToNumber)}), Entry::Int, 1, int64_t{0}, 108210},
        {"double-byte digit", E({M("\x82\x4F"), Op(ExprOp::ToNumber)}), Entry::Int, 1, int64_t{0}, 108210},
        {"i of a number", E({B(9), Op(ExprOp::ToNumber)}), Entry::Int, 1, int64_t{9}},
        // Malformed expressions fail cleanly.
        {"unknown opcode", E({B(1), RawTok('Q')}), Entry::Int, 1, int64_t{0}, 900030},
        {"operand too short", Tok(ExprOp::PushInt64, {1, 2, 3}), Entry::Int, 1, int64_t{0}, 900030},
        {"token past the end", Bytes{'B', 5, 0, 1}, Entry::Int, 1, int64_t{0}, 900030},
        {"header cut", Bytes{'B', 1}, Entry::Int, 1, int64_t{0}, 900030},
        {"stack underflow", E({B(1), Op(ExprOp::Add)}), Entry::Int, 1, int64_t{0}, 900030},
        {"close without open", E({B(1), Close()}), Entry::Int, 1, int64_t{0}, 900030},
        {"placeholder consumed", E({B(1), V(kGrid), Op(ExprOp::Add), Close()}), Entry::Int, 1, int64_t{0}, 900030},
        {"invalid type", E({B(1)}), Entry::Int, 7, int64_t{0}, 900030},
        {"empty expression", Bytes{}, Entry::Int, 1, int64_t{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t i = -1;
        double d = -1;
        TextBuffer text;
        // The 8-byte "previous" shows whether an entry touched the buffer: a failing Text entry
        // must empty it, and every other entry must leave all 8 bytes.
        text.assign("previous");
        int result = 0;
        // The result is captured inside the lambda because Reported returns the stop number, not
        // the evaluator's value.
        int error = Reported([&] { result = EvalCase(engine, c, i, d, text); });
        EXPECT_EQ(error, c.error);
        if (c.error) {
            EXPECT_EQ(result, -1);
            // A failure may leave i at the caller's -1 or set it to 0, but it must never leave a
            // partial result.
            EXPECT_EQ(i == -1 ? 0 : i, 0);
            EXPECT_EQ(text.length, c.entry == Entry::Text ? 0u : 8u) << "a failure leaves no old text";
            continue;
        }
        if (c.entry == Entry::Int) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(i, std::get<int64_t>(c.expected));
        } else if (c.entry == Entry::Text) {
            // TextEval returns the length of the text it produced, for example 5 for "abcde" and 0
            // when the expression yields a number.
            EXPECT_EQ(result, static_cast<int>(std::get<std::string>(c.expected).size()));
            EXPECT_EQ(std::string(text.view()), std::get<std::string>(c.expected));
            // The buffer must stay NUL-terminated right after its length, even when the text is
            // cut at 4095.
            EXPECT_EQ(text.c_str()[text.length], '\0');
        } else {
            EXPECT_EQ(result, 0);
            // EXPECT_DOUBLE_EQ compares within a few units in the last place, so 1.0 / 3.0 matches
            // however the evaluator computes it.
            EXPECT_DOUBLE_EQ(d, std::get<double>(c.expected));
        }
    }
}

TEST_F(EvalFixture, VariablesSubscriptsAndLastReference) {
    // Worked subscripts: [1.9, 2.2] truncate to [1][2], which is k = 6 and value 60; [2] alone
    // counts as [2][0], which is k = 8 and value 80. [3][0], [0][-1], [2^32][0] and a third
    // subscript all fail with the same stop.
    const Case cases[] = {
        {"integer variable", E({H(kInt)}), Entry::Int, 1, int64_t{5}},
        {"float variable in integer arithmetic", E({H(kFloat)}), Entry::Int, 1, int64_t{2}},
        {"float variable", E({H(kFloat), F(0.25), Op(ExprOp::Add)}), Entry::Num, 2, 2.75},
        {"integer variable in float arithmetic", E({H(kInt), B(2), Op(ExprOp::Divide)}), Entry::Num, 2, 2.5},
        {"text variable", E({H(kText), M("c"), Op(ExprOp::Add)}), Entry::Text, 3, std::string("abc")},
        {"element [1][2]", E({V(kGrid), B(1), Comma(), B(2), Close()}), Entry::Int, 1, int64_t{60}},
        {"element [2][3] in float mode", E({V(kGrid), B(2), Comma(), B(3), Close()}), Entry::Num, 2, 110.0},
        {"subscripts are integers in float mode", E({V(kGrid), F(1.9), Comma(), F(2.2), Close()}), Entry::Num,
         2, 60.0},
        {"fewer subscripts count the rest as 0", E({V(kGrid), B(2), Close()}), Entry::Int, 1, int64_t{80}},
        {"nested element", E({V(kGrid), V(kIndexes), B(0), Close(), Comma(), B(1), Close()}), Entry::Int, 1,
         int64_t{90}},
        {"subscript equal to the size", E({V(kGrid), B(3), Comma(), B(0), Close()}), Entry::Int, 1,
         int64_t{0}, 107010},
        {"subscript -1", E({V(kGrid), B(0), Comma(), B(-1), Close()}), Entry::Int, 1, int64_t{0}, 107010},
        {"subscript 2^32", E({V(kGrid), L(int64_t{1} << 32), Comma(), B(0), Close()}), Entry::Int, 1,
         int64_t{0}, 107010},
        {"too many subscripts", E({V(kGrid), B(0), Comma(), B(0), Comma(), B(0), Close()}), Entry::Int, 1,
         int64_t{0}, 107010},
        {"text subscript", E({V(kGrid), M("1"), Comma(), B(0), Close()}), Entry::Int, 1, int64_t{0}, 160010},
        {"undeclared variable", E({H(kUndeclared)}), Entry::Int, 1, int64_t{0}, 108010},
        {"beyond the table", E({H(2000)}), Entry::Int, 1, int64_t{0}, 108010},
        {"element of a missing variable", E({V(2000), B(0), Close()}), Entry::Int, 1, int64_t{0}, 108010},
        {"whole variable", E({Whole(kGrid)}), Entry::Int, 1, int64_t{0}},
        {"whole missing variable", E({Whole(kUndeclared)}), Entry::Int, 1, int64_t{0}, 108010},
        {"system MAXSLOT", E({H(49)}), Entry::Int, 1, int64_t{999}},
        {"system FORMATVERSION", E({H(86)}), Entry::Int, 1, int64_t{474}},
        {"system PI truncated", E({H(10)}), Entry::Int, 1, int64_t{3}},
        {"system PI", E({H(10)}), Entry::Float, 2, 3.141592653589793},
        {"system CHAR 65", E({V(105), B(65), Close()}), Entry::Text, 3, std::string("A")},
        {"system CHAR beyond its size", E({V(105), W(256), Close()}), Entry::Text, 3, std::string(), 107010},
        {"unlisted system variable", E({H(8)}), Entry::Int, 1, int64_t{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t i = -1;
        double d = -1;
        // No text is preset here; only whether the result is -1 is tied to the expected error.
        TextBuffer text;
        int result = 0;
        int error = Reported([&] { result = EvalCase(engine, c, i, d, text); });
        EXPECT_EQ(error, c.error);
        // The result is -1 exactly when an error is expected, and it is never -1 on success.
        EXPECT_EQ(result == -1, c.error != 0);
        if (c.error) continue;
        if (c.entry == Entry::Int)
            EXPECT_EQ(i, std::get<int64_t>(c.expected));
        else if (c.entry == Entry::Text)
            EXPECT_EQ(std::string(text.view()), std::get<std::string>(c.expected));
        else
            EXPECT_DOUBLE_EQ(d, std::get<double>(c.expected));
    }
}

// The outer reference carries prefix '#', and the inner one, kIndexes[1], is 0, so the value is
// grid[0][3] at k = 3, which is 30.
TEST_F(EvalFixture, LastReferenceDescribesTheOutermostElement) {
    int64_t v;
    ASSERT_EQ(IntEval(engine, 1, E({V(kGrid, '#'), V(kIndexes), B(1), Close(), Comma(), B(3), Close()}), v),
              0);
    // Bound by reference, so the description left by each later IntEval shows through without
    // being fetched again.
    const LastRef& r = engine.vm.eval.lastRef;
    EXPECT_EQ(v, 30);
    // The inner kIndexes element closes first, so the description left is that of the last
    // reference to close, the outer grid element.
    EXPECT_EQ(r.variable, kGrid);
    EXPECT_EQ(r.index, 3);
    EXPECT_EQ(r.subscriptCount, 2);
    EXPECT_EQ(r.subscripts[0], 0);
    EXPECT_EQ(r.subscripts[1], 3);
    // The '#' prefix records 2, and the '`' prefix below records 1.
    EXPECT_EQ(r.prefix, 2);
    EXPECT_FALSE(r.wholeVariable);

    ASSERT_EQ(IntEval(engine, 1, E({H(kInt, '`')}), v), 0);
    EXPECT_EQ(r.variable, kInt);
    EXPECT_EQ(r.prefix, 1);
    EXPECT_EQ(r.subscriptCount, 0);

    // A whole text variable read through IntEval still succeeds with 0.
    ASSERT_EQ(IntEval(engine, 1, Whole(kText), v), 0);
    EXPECT_TRUE(r.wholeVariable);
    EXPECT_EQ(r.variable, kText);

    // A new evaluation starts from an empty description.
    ASSERT_EQ(IntEval(engine, 1, B(1), v), 0);
    // Variable id 0 and a cleared flag mark the empty description.
    EXPECT_EQ(r.variable, 0u);
    EXPECT_FALSE(r.wholeVariable);
}

TEST_F(EvalFixture, ReferenceOnlyDescribesWithoutReadingOrChecking) {
    // The flag stays set on the engine until it is cleared at the end of the test.
    engine.vm.eval.referenceOnly = true;
    int64_t v = -1;
    // Sizes far beyond the variable's own, and a variable that is not declared yet.
    ASSERT_EQ(IntEval(engine, 1, E({V(kUndeclared), W(2000), Comma(), W(2001), Close()}), v), 0);
    const LastRef& r = engine.vm.eval.lastRef;
    EXPECT_EQ(r.variable, kUndeclared);
    EXPECT_EQ(r.subscriptCount, 2);
    EXPECT_EQ(r.subscripts[0], 2000);
    EXPECT_EQ(r.subscripts[1], 2001);
    // The stack pointer back at 0 shows that neither the outer element nor a plain variable adds a
    // value.
    EXPECT_EQ(engine.vm.eval.top, 0) << "nothing is pushed for the outermost reference";
    ASSERT_EQ(IntEval(engine, 1, H(kUndeclared), v), 0);
    EXPECT_EQ(engine.vm.eval.top, 0);
    // Inner references are still read and checked.
    EXPECT_EQ(Reported([&] {
                  return IntEval(engine, 1, E({V(kUndeclared), V(kGrid), B(9), Close(), Close()}), v);
              }),
              107010);
    engine.vm.eval.referenceOnly = false;
}

TEST_F(EvalFixture, LoadModeRefusesVariablesSilently) {
    // Load mode stays on until it is switched off at the end of the test.
    SetLoadMode(engine, true);
    TextBuffer text;
    // Expressions made only of literals still evaluate: "LA" + "BEL" gives length 5, with no stop
    // and no loadError.
    EXPECT_EQ(Reported([&] { EXPECT_EQ(TextEval(engine, 3, E({M("LA"), M("BEL"), Op(ExprOp::Add)}), text), 5); }), 0);
    EXPECT_FALSE(engine.vm.loadError);
    // Plain, element and whole-variable reads each fail with -1 and report no stop; the refusal
    // shows only in loadError.
    for (const Bytes& expr : {E({H(kText)}), E({V(kGrid), B(0), Close()}), E({Whole(kGrid)})}) {
        // Reset for each expression so that each form must set the flag itself.
        engine.vm.loadError = false;
        EXPECT_EQ(Reported([&] { EXPECT_EQ(TextEval(engine, 3, expr, text), -1); }), 0);
        EXPECT_TRUE(engine.vm.loadError);
    }
    SetLoadMode(engine, false);
    // The same read works once load mode is off and gives "ab", of length 2.
    EXPECT_EQ(TextEval(engine, 3, H(kText), text), 2);
}

TEST_F(EvalFixture, DataModelLimitsFailCleanly) {
    // 1024 values fill the stack; one more is refused.
    Bytes full;
    // Pushes with no operator leave every value on the stack, which fills it exactly.
    for (int k = 0; k < kEvalStackSize; ++k) {
        Bytes t = B(1);
        full.insert(full.end(), t.begin(), t.end());
    }
    int64_t v;
    EXPECT_EQ(Reported([&] { EXPECT_EQ(IntEval(engine, 1, full, v), 0); }), 0);
    // One push more than the stack holds must fail with 900030, the same stop the malformed cases
    // expect.
    Bytes over = E({full, B(1)});
    EXPECT_EQ(Reported([&] { EXPECT_EQ(IntEval(engine, 1, over, v), -1); }), 900030);

    // 1023 text values in one evaluation; the 1024th is refused.
    Bytes texts = M("x");
    // Starting from one literal, each step adds a literal and an Add, giving kTextSlotCount
    // literals in all, which still succeeds; one literal more fails with 100010.
    for (int k = 1; k < kTextSlotCount; ++k) texts = E({texts, M("x"), Op(ExprOp::Add)});
    EXPECT_EQ(Reported([&] { EXPECT_EQ(IntEval(engine, 1, texts, v), 0); }), 0);
    texts = E({texts, M("x"), Op(ExprOp::Add)});
    EXPECT_EQ(Reported([&] { EXPECT_EQ(IntEval(engine, 1, texts, v), -1); }), 100010);

    // 127 open element references; the 128th is refused.
    Bytes deep;
    // kMaxSubscriptLevels nested kZero references surround a single 0. Each level reads kZero[0] =
    // 0, so every subscript stays in range and only the depth is tested.
    for (int k = 0; k < kMaxSubscriptLevels; ++k) deep = E({deep, V(kZero)});
    deep = E({deep, B(0)});
    for (int k = 0; k < kMaxSubscriptLevels; ++k) deep = E({deep, Close()});
    EXPECT_EQ(Reported([&] { EXPECT_EQ(IntEval(engine, 1, deep, v), 0); }), 0);
    // Wrapping the chain in one more kZero level goes past the depth limit and fails with 900030.
    EXPECT_EQ(Reported([&] { EXPECT_EQ(IntEval(engine, 1, E({V(kZero), deep, Close()}), v), -1); }), 900030);

    // Slots are reused by the next evaluation.
    TextBuffer text;
    // Text slots taken by the failed evaluation above are free again, since a new text evaluation
    // returns 5 for "again".
    EXPECT_EQ(TextEval(engine, 3, M("again"), text), 5);
}

}  // namespace
}  // namespace kr
