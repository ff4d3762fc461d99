// Variables: declarations and their limits, the read and store primitives, the store operators,
// the cores of INTDIM/FLTDIM/STRDIM, LET and VARINFO, krbin\krv.kbn initialisation, system
// variables and the JSON dump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "test_support.h"
#include "vm/dump_vars.h"
#include "vm/expr_tokens.h"
#include "vm/expression.h"
#include "vm/script_format.h"
#include "vm/system_variables.h"
#include "vm/variables.h"

namespace kr {
namespace {

using namespace test::tokens;

// Script variables here start at 1000. Lower numbers such as 49, 97 and 122 are handled as system
// variables by the code under test. 1099 lies inside the 1100-entry table but is never declared,
// unlike 5000, which lies beyond the table.
constexpr uint16_t kInt = 1000;
constexpr uint16_t kFloat = 1001;
constexpr uint16_t kText = 1002;
constexpr uint16_t kArray = 1003;  // int[3] = {5, 7, 7}
constexpr uint16_t kUndeclared = 1099;
const std::string kA = "\x82\xA0";  // a double-byte character

// Builds a headless engine with a table of 1100 variables and declares the shared set before each
// test.
struct VarFixture : testing::Test {
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};

    void SetUp() override {
        CreateVariableTable(engine, 1100);
        ASSERT_EQ(DeclareInt(engine, kInt, {}, 5), 0);
        ASSERT_EQ(DeclareFloat(engine, kFloat, {}, 1.5), 0);
        ASSERT_EQ(DeclareText(engine, kText, {}, "ab"), 0);
        ASSERT_EQ(DeclareInt(engine, kArray, {1, {3}}, 7), 0);
        // Element 0 is set to 5, so kArray is {5, 7, 7} and searches or resizes can tell its
        // elements apart.
        ASSERT_EQ(StoreInt(engine, kArray, 0, 5), 0);
        ASSERT_EQ(DeclareInt(engine, 122, {1, {1024}}, 0), 0);  // INPUT, as the compiler declares it
    }

    // Clears the engine's stop flag and recorded number, swallows stderr, runs f, and returns
    // firstStopNumber if a stop was reported, or else 0. Any return value of f is ignored.
    template <typename Fn>
    int Reported(Fn&& f) {
        engine.errors.stopReported = false;
        engine.errors.firstStopNumber = 0;
        testing::internal::CaptureStderr();
        f();
        testing::internal::GetCapturedStderr();
        return engine.errors.stopReported ? engine.errors.firstStopNumber : 0;
    }
    // Dereferences FindVariable's result unchecked, so only numbers inside the table may be
    // passed.
    const VariableRecord& Rec(uint32_t v) { return *FindVariable(engine, v); }
};

TEST_F(VarFixture, DeclarationSizesAreCheckedBeforeAnythingChanges) {
    struct Case {
        const char* what;
        Dimensions dims;
        int error;
        int64_t elements;
    };
    Dimensions nine;
    nine.count = 9;  // one more than the record holds
    // 2000 x 2000 = 4,000,000 elements fits and 2001 x 2000 = 4,002,000 does not. 65536^4 = 2^64
    // wraps to 0 in 64 bits and is still refused. A size of 0 after a size that alone breaks the
    // limit reports 101110, not 101100, so the bad size wins over the total.
    const Case cases[] = {
        {"plain", {}, 0, 1},
        {"2000 x 2000", {2, {2000, 2000}}, 0, 4000000},
        {"2001 x 2000", {2, {2001, 2000}}, 101100, 0},
        {"4000001", {1, {4000001}}, 101100, 0},
        {"products that overflow 64 bits", {4, {65536, 65536, 65536, 65536}}, 101100, 0},
        {"size 0", {1, {0}}, 101110, 0},
        {"size -1", {1, {-1}}, 101110, 0},
        {"two negative sizes", {2, {-2, -2}}, 101110, 0},
        {"0 after a huge size", {2, {5000000, 0}}, 101110, 0},
        {"eight dimensions", {8, {2, 2, 2, 2, 2, 2, 2, 2}}, 0, 256},
        {"nine dimensions", nine, 107010, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case first turns kArray into a two-element float holding 4.5, so a refused
        // declaration shows up as that float left unchanged.
        ASSERT_EQ(DeclareFloat(engine, kArray, {1, {2}}, 4.5), 0);
        int error = Reported([&] { return DeclareInt(engine, kArray, c.dims, 3); });
        EXPECT_EQ(error, c.error);
        const VariableRecord& r = Rec(kArray);
        if (c.error) {
            // The previous declaration is untouched.
            EXPECT_EQ(r.type, kVarFloat);
            EXPECT_EQ(r.dimCount, 1);
            EXPECT_EQ(r.dims[0], 2u);
            EXPECT_EQ(r.elementCount, 2);
            EXPECT_EQ(ReadFloat(engine, kArray, 1), 4.5);
        } else {
            EXPECT_EQ(r.type, kVarInt);
            EXPECT_EQ(r.elementCount, c.elements);
            EXPECT_EQ(r.ints.size(), static_cast<size_t>(c.elements));
            EXPECT_TRUE(r.floats.empty());
            // Reading the last element, for example index 3,999,999, shows that every element got
            // the initial 3.
            EXPECT_EQ(ReadInt(engine, kArray, c.elements - 1), 3);
        }
    }
    // Text declarations give every element its own copy.
    ASSERT_EQ(DeclareText(engine, kArray, {2, {2, 2}}, "xy"), 0);
    ASSERT_EQ(StoreText(engine, kArray, 0, "changed"), 0);
    EXPECT_EQ(*ReadText(engine, kArray, 3), "xy");
    // Text storage beyond what a declaration may take reports memory exhaustion.
    EXPECT_EQ(Reported([&] {
                  return DeclareText(engine, kArray, {2, {2000, 2000}}, std::string(4095, 'x'));
              }),
              100010);
    EXPECT_EQ(Rec(kArray).elementCount, 4);
    // 5000 lies beyond the 1100-entry table, which is reported as 108010.
    EXPECT_EQ(Reported([&] { return DeclareInt(engine, 5000, {}, 1); }), 108010);
}

TEST(StoreOperators, IntegerTable) {
    struct Case {
        uint8_t op;
        int64_t current, value, expected;
    };
    // Division truncates toward zero (-7 / 2 = -3) and the remainder takes the dividend's sign (-7
    // % 2 = -1). A divisor of 0 leaves the current value. Overflow wraps without trapping:
    // INT64_MAX + 1 gives INT64_MIN, INT64_MIN * -1 and / -1 give INT64_MIN, and % -1 gives 0.
    // Unknown operators 9 and 255 leave the value.
    const Case cases[] = {
        {kStoreSet, 3, 9, 9},
        {kStoreAdd, 3, 9, 12},
        {kStoreSub, 3, 9, -6},
        {kStoreMul, 3, -9, -27},
        {kStoreDiv, 7, 2, 3},
        {kStoreDiv, -7, 2, -3},
        {kStoreDiv, 7, 0, 7},
        {kStoreMod, 7, 3, 1},
        {kStoreMod, -7, 2, -1},
        {kStoreMod, 7, 0, 7},
        {kStoreAnd, 12, 10, 8},
        {kStoreOr, 12, 10, 14},
        {kStoreXor, 12, 10, 6},
        {kStoreAdd, INT64_MAX, 1, INT64_MIN},
        {kStoreMul, INT64_MIN, -1, INT64_MIN},
        {kStoreDiv, INT64_MIN, -1, INT64_MIN},
        {kStoreMod, INT64_MIN, -1, 0},
        {kStoreSub, INT64_MIN, 1, INT64_MAX},
        {9, 3, 9, 3},
        {255, 3, 9, 3},
    };
    // op is cast to int because a uint8_t would print as a character.
    for (const Case& c : cases)
        EXPECT_EQ(ApplyIntStoreOperator(c.op, c.current, c.value), c.expected)
            << "op " << int(c.op) << " " << c.current << ", " << c.value;
}

TEST(StoreOperators, FloatTable) {
    struct Case {
        uint8_t op;
        double current, value, expected;
    };
    const double nan = std::nan("");
    // Remainder and bit operators truncate both operands to integers first: 7.9 % 2 is 7 % 2 = 1,
    // and 6.7 & 3.2 is 6 & 3 = 2. NaN converts to 0, and 1e300 and -1e300 clamp to the int64
    // limits, so 1e300 % -1 gives 0. The results come back as doubles.
    const Case cases[] = {
        {kStoreSet, 3, 9.5, 9.5},
        {kStoreAdd, 3, 0.5, 3.5},
        {kStoreSub, 3, 0.5, 2.5},
        {kStoreMul, 3, 0.5, 1.5},
        {kStoreDiv, 7, 2, 3.5},
        {kStoreDiv, 7, 0, 7},
        {kStoreMod, 7.9, 2, 1},
        {kStoreMod, -7.5, 2, -1},
        {kStoreMod, 7, 0, 7},
        {kStoreMod, 7, 0.5, 7},  // a divisor that truncates to 0 leaves the element
        {kStoreMod, 1e300, -1, 0},
        {kStoreAnd, 6.7, 3.2, 2},
        {kStoreOr, 4.9, 1.1, 5},
        {kStoreXor, 6, 3, 5},
        {kStoreAnd, nan, 1, 0},
        {kStoreOr, 1e300, 0, 9223372036854775807.0},
        {kStoreXor, -1e300, 0, -9223372036854775808.0},
        {12, 3, 9, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyFloatStoreOperator(c.op, c.current, c.value), c.expected)
            << "op " << int(c.op) << " " << c.current << ", " << c.value;
}

// A float stored into an int truncates toward zero (2.7 gives 2, -2.7 gives -2), NaN becomes 0 and
// -1e300 clamps to INT64_MIN. An int stored into a float reads back exactly through both getters.
TEST_F(VarFixture, ReadAndStorePrimitives) {
    // Conversions between the number types, including values no integer holds.
    EXPECT_EQ(StoreFloat(engine, kInt, 0, 2.7), 0);
    EXPECT_EQ(ReadInt(engine, kInt, 0), 2);
    EXPECT_EQ(StoreFloat(engine, kInt, 0, -2.7), 0);
    EXPECT_EQ(ReadInt(engine, kInt, 0), -2);
    EXPECT_EQ(StoreFloat(engine, kInt, 0, std::nan("")), 0);
    EXPECT_EQ(ReadInt(engine, kInt, 0), 0);
    EXPECT_EQ(StoreFloat(engine, kInt, 0, -1e300), 0);
    EXPECT_EQ(ReadInt(engine, kInt, 0), INT64_MIN);
    EXPECT_EQ(StoreInt(engine, kFloat, 0, 3), 0);
    EXPECT_EQ(ReadFloat(engine, kFloat, 0), 3.0);
    EXPECT_EQ(ReadInt(engine, kFloat, 0), 3);

    // Type mismatches are reported; invalid indexes are ignored without a report.
    EXPECT_EQ(Reported([&] { EXPECT_EQ(StoreInt(engine, kText, 0, 1), -1); }), 101140);
    EXPECT_EQ(Reported([&] { EXPECT_EQ(StoreText(engine, kInt, 0, "x"), -1); }), 101140);
    // Index 3 is one past kArray's end. Every bad index makes a store return -1 with no report, a
    // read return 0 and a text read return nullptr.
    for (int64_t bad : {int64_t{-1}, int64_t{3}, INT64_MAX, INT64_MIN}) {
        EXPECT_EQ(Reported([&] {
                      EXPECT_EQ(StoreInt(engine, kArray, bad, 1), -1);
                      EXPECT_EQ(StoreText(engine, kText, bad, "x"), -1);
                      EXPECT_EQ(StoreIntOperator(engine, kArray, bad, kStoreAdd, 1), -1);
                  }),
                  0);
        EXPECT_EQ(ReadInt(engine, kArray, bad), 0);
        EXPECT_EQ(ReadText(engine, kText, bad), nullptr);
    }
    // A number beyond the table and an undeclared number both fail the same quiet way.
    EXPECT_EQ(StoreInt(engine, 5000, 0, 1), -1);
    EXPECT_EQ(StoreInt(engine, kUndeclared, 0, 1), -1);
    EXPECT_EQ(ReadText(engine, kInt, 0), nullptr);

    // The explicit length of 3 keeps the embedded zero byte, which a C-string store would cut.
    EXPECT_EQ(StoreTextBytes(engine, kText, 0, "a\0b", 3), 0);
    EXPECT_EQ(*ReadText(engine, kText, 0), std::string("a\0b", 3));
    // Element 2 holds 7, so the multiply leaves 21.
    EXPECT_EQ(StoreIntOperator(engine, kArray, 2, kStoreMul, 3), 0);
    EXPECT_EQ(ReadInt(engine, kArray, 2), 21);
}

// Growing {5, 7, 7} to 5 keeps the three values and fills with 0. Shrinking to 1 makes index 1
// invalid, so it then reads 0.
TEST_F(VarFixture, ResizeVectorKeepsTheFirstElements) {
    ASSERT_EQ(ResizeVector(engine, kArray, 5), 0);
    EXPECT_EQ(Rec(kArray).dims[0], 5u);
    std::vector<int64_t> values;
    for (int i = 0; i < 5; ++i) values.push_back(ReadInt(engine, kArray, i));
    EXPECT_EQ(values, (std::vector<int64_t>{5, 7, 7, 0, 0}));
    ASSERT_EQ(ResizeVector(engine, kArray, 1), 0);
    EXPECT_EQ(Rec(kArray).elementCount, 1);
    EXPECT_EQ(ReadInt(engine, kArray, 1), 0);

    ASSERT_EQ(DeclareText(engine, kText, {1, {1}}, "keep"), 0);
    // New text elements start empty; element 0 keeps "keep".
    ASSERT_EQ(ResizeVector(engine, kText, 3), 0);
    EXPECT_EQ(*ReadText(engine, kText, 0), "keep");
    EXPECT_EQ(*ReadText(engine, kText, 2), "");

    // A plain variable fails with -1 but no report, while a size of 0 or one above 4,000,000 is
    // reported like a declaration.
    EXPECT_EQ(Reported([&] { EXPECT_EQ(ResizeVector(engine, kInt, 3), -1); }), 0) << "not one-dimensional";
    EXPECT_EQ(Reported([&] { EXPECT_EQ(ResizeVector(engine, kArray, 0), -1); }), 101110);
    EXPECT_EQ(Reported([&] { EXPECT_EQ(ResizeVector(engine, kArray, 4000001), -1); }), 101100);
}

TEST_F(VarFixture, DimensionCommands) {
    // INTDIM v[2][3] = 7: the sizes are read from the written subscripts without range checks.
    ASSERT_EQ(DimensionVariable(engine, kVarInt, {1, E({V(1050), B(2), Comma(), B(3), Close()})}, {1, B(7)}),
              0);
    // 2 x 3 = 6 elements, so index 5 is the last, and it holds 7. referenceOnly is checked
    // afterwards to be false.
    const VariableRecord& r = Rec(1050);
    EXPECT_EQ(r.type, kVarInt);
    EXPECT_EQ(r.dimCount, 2);
    EXPECT_EQ(r.dims[0], 2u);
    EXPECT_EQ(r.dims[1], 3u);
    EXPECT_EQ(ReadInt(engine, 1050, 5), 7);
    EXPECT_FALSE(engine.vm.eval.referenceOnly);

    // FLTDIM of 4,000,000 elements; then one size too many keeps the variable as it was.
    ASSERT_EQ(DimensionVariable(engine, kVarFloat, {1, E({V(1051), W(2000), Comma(), W(2000), Close()})},
                                {1, B(3)}),
              0);
    EXPECT_EQ(Rec(1051).elementCount, 4000000);
    EXPECT_EQ(ReadFloat(engine, 1051, 3999999), 3.0);
    EXPECT_EQ(Reported([&] {
                  return DimensionVariable(engine, kVarFloat, {1, E({V(1051), W(2001), Comma(), W(2000), Close()})},
                                    {1, B(3)});
              }),
              101100);
    // The refused 2001 x 2000 leaves the earlier 4,000,000-element float in place.
    EXPECT_EQ(Rec(1051).elementCount, 4000000);
    EXPECT_EQ(Reported([&] {
                  return DimensionVariable(engine, kVarInt, {1, E({V(1052), B(0), Close()})}, {1, B(1)});
              }),
              101110);
    // A refused size leaves 1052 undeclared rather than half-built.
    EXPECT_EQ(Rec(1052).type, kVarUndeclared);

    // STRDIM of a plain variable; a declared one is replaced whatever its type was.
    ASSERT_EQ(DimensionVariable(engine, kVarText, {1, H(kInt)}, {3, E({M("hi"), M("!"), Op(ExprOp::Add)})}), 0);
    // kInt was an int and is now text holding the concatenation "hi" + "!".
    EXPECT_EQ(Rec(kInt).type, kVarText);
    EXPECT_EQ(*ReadText(engine, kInt, 0), "hi!");
    // FLTDIM's value is a double evaluation of its own type.
    ASSERT_EQ(DimensionVariable(engine, kVarFloat, {1, H(1053)}, {2, E({B(7), B(2), Op(ExprOp::Divide)})}), 0);
    // 7 / 2 evaluated as floats gives 3.5, not the integer quotient 3.
    EXPECT_EQ(ReadFloat(engine, 1053, 0), 3.5);

    // 5000 lies beyond the table, so 108010 is reported.
    EXPECT_EQ(Reported([&] { return DimensionVariable(engine, kVarInt, {1, H(5000)}, {1, B(1)}); }), 108010);
    EXPECT_EQ(Reported([&] {
                  return DimensionVariable(engine, kVarInt, {1, H(1054)}, {1, E({M("x"), Op(ExprOp::ToNumber)})});
              }),
              108210);
    // The value failed to evaluate, so 1054 was never declared; the value is evaluated before the
    // variable is created.
    EXPECT_EQ(Rec(1054).type, kVarUndeclared);
}

TEST_F(VarFixture, LetStores) {
    // 1060 holds 4094 bytes, one short of the 4095-byte text limit checked at the end.
    ASSERT_EQ(DeclareText(engine, 1060, {}, std::string(4094, 'a')), 0);
    struct Case {
        const char* what;
        Bytes target;
        uint8_t targetType;
        uint8_t op;
        Bytes value;
        uint8_t valueType;
        int error;
    };
    // Cases run in order and share state: kInt goes 5, stays 5 on /0, then 8; kArray[1] becomes 7
    // * 3 = 21; H(kArray) stores 2.7 into element 0 as 2; kText becomes "xy" then "xyz". Appending
    // a two-byte character to 1060 would need 4096 bytes, so nothing is appended. INPUT[0] and
    // system variables 49 and 8 are refused, while INPUT[5] is accepted.
    const Case cases[] = {
        {"int /= 0 leaves it", H(kInt), 1, kStoreDiv, B(0), 1, 0},
        {"int += 3", H(kInt), 1, kStoreAdd, B(3), 1, 0},
        {"element [1] *= 3", E({V(kArray), B(1), Close()}), 1, kStoreMul, B(3), 1, 0},
        {"int = 2.7", H(kArray), 1, kStoreSet, F(2.7), 2, 0},
        {"float = 7 / 2 in floating arithmetic", H(kFloat), 1, kStoreSet, E({B(7), B(2), Op(ExprOp::Divide)}), 1, 0},
        {"text = xy", H(kText), 1, kStoreSet, M("xy"), 3, 0},
        {"text += z", H(kText), 1, kStoreAdd, M("z"), 3, 0},
        {"text += cut at 4095", H(1060), 1, kStoreAdd, M(kA), 3, 0},
        {"text -=", H(kText), 1, kStoreSub, M("z"), 3, 101140},
        {"read-only system variable", H(49), 1, kStoreSet, B(1), 1, 101150},
        {"unlisted system variable", H(8), 1, kStoreSet, B(1), 1, 101150},
        {"INPUT[0]", E({V(122), B(0), Close()}), 1, kStoreSet, B(1), 1, 101150},
        {"INPUT[5] accepted", E({V(122), B(5), Close()}), 1, kStoreSet, B(1), 1, 0},
        {"CLOSECLICKED = 1", H(97), 1, kStoreAdd, B(1), 1, 0},
        {"LAYERBASE", H(106), 1, kStoreSet, M("layers/"), 3, 0},
        {"failing target", H(kUndeclared), 1, kStoreSet, B(1), 1, 108010},
        {"failing value", H(kInt), 1, kStoreSet, E({M("x"), Op(ExprOp::ToNumber)}), 1, 108210},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int result = 0;
        // The store runs inside Reported so the error number and LetStore's result can both be
        // checked.
        int error = Reported([&] {
            result = LetStore(engine, {c.targetType, c.target}, c.op, {c.valueType, c.value});
        });
        EXPECT_EQ(error, c.error);
        // LetStore returns -1 exactly when an error is reported.
        EXPECT_EQ(result, c.error ? -1 : 0);
    }
    EXPECT_EQ(ReadInt(engine, kInt, 0), 8);
    EXPECT_EQ(ReadInt(engine, kArray, 1), 21);
    EXPECT_EQ(ReadInt(engine, kArray, 0), 2);
    EXPECT_EQ(ReadFloat(engine, kFloat, 0), 3.5);
    EXPECT_EQ(*ReadText(engine, kText, 0), "xyz");
    EXPECT_EQ(*ReadText(engine, 1060, 0), std::string(4094, 'a')) << "a double-byte character is never split";
    EXPECT_EQ(engine.windows.closeClicked, 1);
    EXPECT_EQ(engine.trees.layers.basePath, "layers/");
    // A plain store of 0 sets closeClicked back, so CLOSECLICKED is a direct store and not only a
    // counter.
    ASSERT_EQ(LetStore(engine, {1, H(97)}, kStoreSet, {1, B(0)}), 0);
    EXPECT_EQ(engine.windows.closeClicked, 0);
    // Plain `=` of a text that fills exactly 4095 bytes.
    ASSERT_EQ(LetStore(engine, {1, H(1060)}, kStoreSet, {3, M(std::string(4093, 'b') + kA)}), 0);
    EXPECT_EQ(ReadText(engine, 1060, 0)->size(), 4095u);
}

TEST_F(VarFixture, VariableInformation) {
    // Each text element holds 4 bytes but 3 characters ("a", the double-byte character, "b"),
    // apart from element 1, which holds just the double-byte character.
    ASSERT_EQ(DeclareText(engine, kText, {1, {3}}, ""), 0);
    ASSERT_EQ(StoreText(engine, kText, 0, "a" + kA + "b"), 0);
    ASSERT_EQ(StoreText(engine, kText, 1, kA), 0);
    ASSERT_EQ(StoreText(engine, kText, 2, "a" + kA + "b"), 0);
    // kFloat becomes 2 x 3 with element 1 set to 2.0, the target of the integer search.
    ASSERT_EQ(DeclareFloat(engine, kFloat, {2, {2, 3}}, 0), 0);
    ASSERT_EQ(StoreFloat(engine, kFloat, 1, 2.0), 0);

    struct Case {
        const char* what;
        VarInfoQuery q;
        int result;
        int64_t answer;
        int error;
    };
    // Q fills only the variable, index and selector; every other query field keeps its default.
    auto Q = [](uint32_t v, int64_t index, int selector) {
        VarInfoQuery q;
        q.variable = v;
        q.index = index;
        q.selector = selector;
        return q;
    };
    // Find puts the same value in the int, float and text search fields, so one helper serves
    // every element type.
    auto Find = [&](uint32_t v, int64_t from, int64_t value, std::string_view text = {}) {
        VarInfoQuery q = Q(v, 0, kInfoFind);
        q.from = from;
        q.findInt = value;
        q.findFloat = value;
        q.findText = text;
        return q;
    };
    const std::string triple = "a" + kA + "b";
    // A search gives the first index at or after from: in {5, 7, 7} it finds 1 from 0 and 2 from
    // 2. from = 3 or -1 gives -1. A plain variable gives -1 even though it holds the value sought,
    // and an undeclared one answers 0. DIM8 beyond the two dimensions gives 0, and char width
    // looks at an element's first character.
    const Case cases[] = {
        {"find 7 from 0", Find(kArray, 0, 7), 1, 1, 0},
        {"find 7 from 2", Find(kArray, 2, 7), 1, 2, 0},
        {"find 9", Find(kArray, 0, 9), 1, -1, 0},
        {"find from 3", Find(kArray, 3, 7), 1, -1, 0},
        {"find from -1", Find(kArray, -1, 7), 1, -1, 0},
        {"find a float given as integer", Find(kFloat, 0, 2), 1, 1, 0},
        {"find in a plain variable", Find(kInt, 0, 5), 1, -1, 0},
        {"find text", Find(kText, 1, 0, triple), 1, 2, 0},
        {"find in an undeclared variable", Find(kUndeclared, 0, 0), 1, 0, 0},
        {"type", Q(kFloat, 0, kInfoType), 1, kVarFloat, 0},
        {"dimension count", Q(kFloat, 0, kInfoDimCount), 1, 2, 0},
        {"DIM2", Q(kFloat, 0, kInfoDim1 + 1), 1, 3, 0},
        {"DIM8", Q(kFloat, 0, kInfoDim1 + 7), 1, 0, 0},
        {"length counts characters", Q(kText, 0, kInfoLength), 1, 3, 0},
        {"char width of a double-byte character", Q(kText, 1, kInfoCharWidth), 1, 2, 0},
        {"char width of a", Q(kText, 2, kInfoCharWidth), 1, 1, 0},
        {"length of a number", Q(kInt, 0, kInfoLength), -1, 0, 108220},
        {"no selector", Q(kInt, 0, -1), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // answer starts at 99 and is compared only when result is 1; with selector -1 the result
        // is 0 and nothing is reported.
        int64_t answer = 99;
        int result = 0;
        EXPECT_EQ(Reported([&] { result = VariableInfo(engine, c.q, answer); }), c.error);
        EXPECT_EQ(result, c.result);
        if (c.result == 1) {
            EXPECT_EQ(answer, c.answer);
        }
    }
    // An element with no characters has no width, which reports 101450.
    ASSERT_EQ(StoreText(engine, kText, 1, ""), 0);
    int64_t answer;
    EXPECT_EQ(Reported([&] { VariableInfo(engine, Q(kText, 1, kInfoCharWidth), answer); }), 101450);
}

// krbin\krv.kbn bytes: header, 16-bit count, declarations.
struct KrvBuilder {
    // Ten header bytes, of which bytes 8 and 9 hold the little-endian count of declarations.
    Bytes bytes = Bytes(10, 0);
    uint16_t count = 0;
    // Appends v as n little-endian bytes.
    void Put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Each call rewrites the header count, so the bytes always hold the current total. A
    // declaration starts with scope, script, number, type code (1 int, 2 float, 3 text), dimension
    // count and one 4-byte size per dimension.
    void Head(int8_t scope, uint16_t script, uint16_t number, uint8_t type, std::vector<uint32_t> dims) {
        ++count;
        bytes[8] = static_cast<uint8_t>(count);
        bytes[9] = static_cast<uint8_t>(count >> 8);
        Put(static_cast<uint8_t>(scope), 1);
        Put(script, 2);
        Put(number, 2);
        Put(type, 1);
        Put(dims.size(), 1);
        for (uint32_t d : dims) Put(d, 4);
    }
    void Int(int8_t scope, uint16_t script, uint16_t number, std::vector<uint32_t> dims, int64_t value) {
        Head(scope, script, number, 1, dims);
        Put(static_cast<uint64_t>(value), 8);
    }
    void Float(int8_t scope, uint16_t script, uint16_t number, double value) {
        Head(scope, script, number, 2, {});
        uint64_t bits;
        // memcpy copies the double's bit pattern so the value is written exactly, not converted to
        // an integer.
        std::memcpy(&bits, &value, 8);
        Put(bits, 8);
    }
    void Text(int8_t scope, uint16_t script, uint16_t number, std::vector<uint32_t> dims, const Bytes& expr) {
        Head(scope, script, number, 3, dims);
        // A text's initial value is an expression, prefixed by its 2-byte length.
        Put(expr.size(), 2);
        bytes.insert(bytes.end(), expr.begin(), expr.end());
    }
};

TEST(InitVariables, GlobalsAtBootLocalsPerScript) {
    auto platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    KrvBuilder krv;
    // Scope 1 declares globals: an int[2][3] filled with -4 and a text[2] from "he" + "llo".
    krv.Int(1, 0, 1000, {2, 3}, -4);
    krv.Text(1, 0, 1001, {2}, E({M("he"), M("llo"), Op(ExprOp::Add)}));
    krv.Float(2, 1, 1002, 0.25);            // local to script 1
    krv.Float(1, 0, 105, 1.0);              // a system variable declared like any other
    // 0x80000000 becomes negative when read as a signed 32-bit size.
    krv.Int(1, 0, 1003, {0x80000000u}, 1);  // a size that reads as negative
    engine.vm.variableCount = 1010;
    // A false result means the parse succeeded, here for a table of 1010 variables and 2 scripts.
    ASSERT_FALSE(ParseVariableDeclarations(krv.bytes, 1010, 2, engine.vm.variableDeclarations));

    testing::internal::CaptureStderr();
    // -1 selects the global declarations; the walk stops at 1003 with -1.
    EXPECT_EQ(InitVariables(engine, -1), -1) << "the negative size fails the walk";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error 101110"), std::string::npos) << err;
    // Declarations before the failing one took effect.
    EXPECT_EQ(engine.vm.variables.records.size(), 1010u);
    EXPECT_EQ(ReadInt(engine, 1000, 5), -4);
    EXPECT_EQ(*ReadText(engine, 1001, 1), "hello");
    EXPECT_EQ(FindVariable(engine, 1002)->type, kVarUndeclared) << "locals wait for their script";

    // The failing declaration was the last one added, so removing it lets the global walk succeed.
    engine.vm.variableDeclarations.pop_back();
    ASSERT_EQ(InitVariables(engine, -1), 0);
    EXPECT_EQ(FindVariable(engine, 105)->type, kVarFloat);
    // Script 0 leaves 1002 alone because 1002 belongs to script 1; only InitVariables for script 1
    // declares it.
    EXPECT_EQ(InitVariables(engine, 0), 0);
    EXPECT_EQ(FindVariable(engine, 1002)->type, kVarUndeclared);
    EXPECT_EQ(InitVariables(engine, 1), 0);
    EXPECT_EQ(ReadFloat(engine, 1002, 0), 0.25);

    // A declaration naming a number beyond the table ends the walk, whatever its scope.
    VariableDeclaration beyond;
    beyond.scope = 2;
    beyond.script = 7;
    beyond.number = 2000;
    beyond.type = 1;
    // Script 7 is not the script being started, yet this declaration still ends the walk with
    // 900070, so the table bound is checked before scope and script.
    engine.vm.variableDeclarations.push_back(beyond);
    testing::internal::CaptureStderr();
    EXPECT_EQ(InitVariables(engine, 1), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error 900070"), std::string::npos) << err;
}

TEST_F(VarFixture, SystemVariables) {
    // keyCodes entries 0 and 127 are read through 393 and 520, so 393 to 520 cover key table
    // entries 0 to 127. Joystick codes start at 384 with 36 per joystick, and element 33 of 525 is
    // 388 + 36 + 1, joystick 1 button 1, with 32 buttons per joystick.
    engine.vm.declarations.keyCodes[0] = 0x20;
    engine.vm.declarations.keyCodes[127] = 0x41;
    EXPECT_EQ(GetSystemInt(engine, 393, 0), 0x20);
    EXPECT_EQ(GetSystemInt(engine, 520, 0), 0x41);
    EXPECT_EQ(GetSystemInt(engine, 521, 1), 384 + 36);       // joystick 1 up
    EXPECT_EQ(GetSystemInt(engine, 524, 0), 387);            // joystick 0 right
    EXPECT_EQ(GetSystemInt(engine, 525, 33), 388 + 36 + 1);  // joystick 1 button 1
    EXPECT_EQ(GetSystemInt(engine, 49, 0), 999);
    EXPECT_EQ(GetSystemInt(engine, 10, 0), 3) << "PI through the integer getter";
    EXPECT_DOUBLE_EQ(GetSystemFloat(engine, 49, 0), 999.0);

    // Variable 0 gives one date or time part per element: element 3 is a weekday 0 to 6, element 2
    // a day 1 to 31, and element 16 reads 0.
    const int64_t weekday = GetSystemInt(engine, 0, 3);
    EXPECT_GE(weekday, 0);
    EXPECT_LE(weekday, 6);
    const int64_t day = GetSystemInt(engine, 0, 2);
    EXPECT_GE(day, 1);
    EXPECT_LE(day, 31);
    EXPECT_EQ(GetSystemInt(engine, 0, 16), 0);

    // Script timers count from their bases in 32-bit milliseconds.
    engine.core.timerBase.fill(engine.platform.ticks());
    engine.platform.sleep(250);
    EXPECT_EQ(GetSystemInt(engine, 1, 1), 250);
    EXPECT_EQ(GetSystemInt(engine, 89, 0), 250);
    // The elapsed time is ticks - base in unsigned 32 bits: -10 wraps to 2^32 - 10 = 4294967286.
    engine.core.timerBase[0] = engine.platform.ticks() + 10;  // a base ahead wraps around
    EXPECT_EQ(GetSystemInt(engine, 89, 0), 4294967286);

    TextBuffer text;
    // Element 0 of 105 gives an empty text; element 9 of 12 reads "" because only commandArgs[1]
    // was set.
    EXPECT_EQ(GetSystemText(engine, 105, 0, text), 0);
    EXPECT_EQ(text.length, 0u) << "CHAR 0 is the empty text";
    engine.core.commandArgs[1] = "word";
    EXPECT_EQ(GetSystemText(engine, 12, 1, text), 0);
    EXPECT_EQ(text.view(), "word");
    EXPECT_EQ(GetSystemText(engine, 12, 9, text), 0);
    EXPECT_EQ(text.view(), "");

    // Stores: long base paths are cut at 255 bytes on a character boundary.
    std::string longPath(254, 'p');
    longPath += kA;
    EXPECT_EQ(SetSystemText(engine, 109, longPath), 0);
    EXPECT_EQ(engine.trees.menus.basePath, std::string(254, 'p'));
    // Each refused store reports 101150, whether the variable is read-only or the value has the
    // wrong type.
    EXPECT_EQ(Reported([&] { return SetSystemText(engine, 107, "x"); }), 101150);
    EXPECT_EQ(Reported([&] { return SetSystemInt(engine, 49, 0, 1); }), 101150);
    EXPECT_EQ(Reported([&] { return SetSystemInt(engine, 106, 0, 1); }), 101150)
        << "a text variable takes no number";
    EXPECT_EQ(Reported([&] { return SetSystemInt(engine, 5, 0, 1); }), 101150) << "MEMTOTAL is read-only";
    EXPECT_EQ(Reported([&] { return SetSystemText(engine, 14, "x"); }), 101150) << "DROPFILES is read-only";
    EXPECT_EQ(Reported([&] { return SetSystemInt(engine, 100, 0, 1); }), 101150) << "MESSAGETEXT takes a text";

    // SystemVariableInfo gives every number a type and a writable flag; 91, and 5000 beyond the
    // range, read as undeclared.
    EXPECT_EQ(SystemVariableInfo(14).type, kVarText);
    EXPECT_TRUE(SystemVariableInfo(97).writable);
    EXPECT_TRUE(SystemVariableInfo(387).writable);
    EXPECT_FALSE(SystemVariableInfo(49).writable);
    EXPECT_EQ(SystemVariableInfo(91).type, kVarUndeclared);
    EXPECT_EQ(SystemVariableInfo(5000).type, kVarUndeclared);

    // ReadText of a system variable refreshes its own element first.
    ASSERT_EQ(DeclareText(engine, 105, {1, {256}}, ""), 0);
    ASSERT_NE(ReadText(engine, 105, 66), nullptr);
    EXPECT_EQ(*ReadText(engine, 105, 66), "B");
    // 49 is not declared in this table, so no index is valid and the read gives 0.
    EXPECT_EQ(ReadInt(engine, 49, 0), 0) << "an undeclared system variable has no valid index";
}

// The counter and press-count variables reach the input code their number and element name;
// elements beyond the sixteen joysticks name none.
TEST_F(VarFixture, InputSystemVariablesReachTheirCodes) {
    // Key table entries 9 and 128 get codes so key variables can be traced to input slots.
    engine.vm.declarations.keyCodes[9] = 0x0D;
    engine.vm.declarations.keyCodes[128] = 0x1D;
    InputState& in = engine.input;
    struct Case {
        uint32_t v;
        int64_t e;
        int code;  // -1: none
    };
    // 125 to 253 map to key table entries 0 to 128. 254 reads joystick axes from 384, and element
    // 15 of 257 adds 15 * 36 = 540. 258 element 511 is 384 + 540 + 4 + 31, joystick 15's last
    // button. Element 16 of 254, element 512 of 258 and element -1 name no code.
    const Case counters[] = {
        {122, 13, 13},           {122, 1023, 1023},       {125 + 9, 0, 0x0D},       {253, 0, 0x1D},
        {254, 0, 384},           {257, 15, 384 + 540 + 3}, {258, 0, 388},           {258, 33, 388 + 36 + 1},
        {258, 511, 384 + 540 + 4 + 31}, {254, 16, -1},    {258, 512, -1},           {255, -1, -1},
    };
    for (const Case& c : counters) {
        SCOPED_TRACE(testing::Message() << "counter variable " << c.v << "[" << c.e << "]");
        if (c.code < 0) {
            // An element with no code reads 0 and silently accepts a store.
            EXPECT_EQ(GetSystemInt(engine, c.v, c.e), 0);
            EXPECT_EQ(Reported([&] { EXPECT_EQ(SetSystemInt(engine, c.v, c.e, -4), 0); }), 0);
            continue;
        }
        // Up: a negative value is kept, a positive one becomes 0.
        in.phase[c.code] = 0;
        in.counter[c.code] = -3;
        EXPECT_EQ(GetSystemInt(engine, c.v, c.e), -3);
        ASSERT_EQ(SetSystemInt(engine, c.v, c.e, -40), 0);
        EXPECT_EQ(in.counter[c.code], -40);
        ASSERT_EQ(SetSystemInt(engine, c.v, c.e, 40), 0);
        EXPECT_EQ(in.counter[c.code], 0);
        // Held: the other way round.
        in.phase[c.code] = 2;
        ASSERT_EQ(SetSystemInt(engine, c.v, c.e, 40), 0);
        EXPECT_EQ(GetSystemInt(engine, c.v, c.e), 40);
        ASSERT_EQ(SetSystemInt(engine, c.v, c.e, -40), 0);
        EXPECT_EQ(in.counter[c.code], 0);
    }
    // Press counts follow the same layout from 259: key entry 9 at 259 + 9, joystick 2 of 388 at
    // 384 + 72, and element 511 of 392 at 959 = 384 + 540 + 4 + 31. Elements 16 and 512 lie beyond
    // it and read 0 after a store.
    const Case presses[] = {
        {259 + 9, 0, 0x0D}, {388, 2, 384 + 72}, {391, 0, 387},     {392, 33, 388 + 36 + 1},
        {392, 511, 959},    {388, 16, -1},      {392, 512, -1},
    };
    for (const Case& c : presses) {
        SCOPED_TRACE(testing::Message() << "press-count variable " << c.v << "[" << c.e << "]");
        ASSERT_EQ(SetSystemInt(engine, c.v, c.e, 77), 0);
        EXPECT_EQ(GetSystemInt(engine, c.v, c.e), c.code < 0 ? 0 : 77);
        if (c.code >= 0) {
            EXPECT_EQ(in.pressCount[c.code], 77);
        }
    }
    // INPUT[0] reads 0 (not the any-key counter) and takes no value.
    in.counter[0] = 9;
    EXPECT_EQ(GetSystemInt(engine, 122, 0), 0);
    EXPECT_EQ(Reported([&] { return SetSystemInt(engine, 122, 0, 1); }), 101150);
    // 387, one past the last key: a store goes to the press count of table entry 128, a read
    // gives 0.
    ASSERT_EQ(SetSystemInt(engine, 387, 0, 5), 0);
    EXPECT_EQ(in.pressCount[0x1D], 5);
    EXPECT_EQ(GetSystemInt(engine, 387, 0), 0);
}

TEST_F(VarFixture, WritableSystemVariablesKeepTheirWidth) {
    struct Case {
        uint32_t v;
        int64_t stored, read;
    };
    // The stored value is cut to the variable's width: DROPCOUNT keeps the low 32 bits (2^32 + 5
    // gives 5), 95 to 98 keep one byte (0x1FF gives 0xFF, 0x101 gives 1), MENUCOMMAND keeps 2^40
    // whole, and LASTKEY keeps 7 from 2^32 + 7.
    const Case cases[] = {
        {15, (int64_t{1} << 32) + 5, 5},       // DROPCOUNT: 32 bits
        {95, 0x1FF, 0xFF},                     // MAXCLICKED ... TITLEDBLCLICKED: bytes
        {96, 2, 2},
        {97, 0x101, 1},
        {98, 4, 4},
        {110, int64_t{1} << 40, int64_t{1} << 40},  // MENUCOMMAND: 64 bits
        {123, (int64_t{1} << 32) + 7, 7},      // LASTKEY, LASTBUTTON: 32 bits
        {124, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(Reported([&] { EXPECT_EQ(SetSystemInt(engine, c.v, 0, c.stored), 0); }), 0);
        EXPECT_EQ(GetSystemInt(engine, c.v, 0), c.read);
    }
    EXPECT_EQ(engine.input.lastKeyDown, 7);
    EXPECT_EQ(engine.windows.maxClicked, 0xFF);

    // The message buffers hold 8191 bytes; a longer text is cut on a character boundary.
    std::string longText(8190, 'm');
    longText += kA;
    ASSERT_EQ(SetSystemText(engine, 101, longText), 0);
    EXPECT_EQ(engine.core.messageCodes, std::string(8190, 'm'));
    // Variable 100 returns its bytes as stored, double-byte character included.
    ASSERT_EQ(SetSystemText(engine, 100, "\x82\xA0x"), 0);
    TextBuffer text;
    ASSERT_EQ(GetSystemText(engine, 100, 0, text), 0);
    EXPECT_EQ(text.view(), "\x82\xA0x");
}

TEST_F(VarFixture, DroppedFilesAndSystemFacts) {
    // dropCount, not the number of names, bounds DROPFILES: index 2 reads "" while 3 and -1 report
    // 107010.
    engine.windows.dropFiles = {"a.txt", kA + ".png"};
    engine.windows.dropCount = 3;  // a script may claim more names than were dropped
    TextBuffer text;
    ASSERT_EQ(GetSystemText(engine, 14, 1, text), 0);
    EXPECT_EQ(text.view(), kA + ".png");
    ASSERT_EQ(GetSystemText(engine, 14, 2, text), 0);
    EXPECT_EQ(text.view(), "");
    EXPECT_EQ(Reported([&] { EXPECT_EQ(GetSystemText(engine, 14, 3, text), -1); }), 107010);
    EXPECT_EQ(Reported([&] { EXPECT_EQ(GetSystemText(engine, 14, -1, text), -1); }), 107010);

    // Memory figures from the host, the byte counts in 32 bits.
    const int64_t total = GetSystemInt(engine, 5, 0), load = GetSystemInt(engine, 6, 0),
                  free = GetSystemInt(engine, 7, 0);
    EXPECT_GT(total, 0);
    // The byte counts must fit in 32 bits, so total is at most 0xFFFFFFFF.
    EXPECT_LE(total, 0xFFFFFFFF);
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    EXPECT_GE(free, 0);
    EXPECT_LE(free, total);

    // 3 reads 9 here, and 4, 90 and 99 follow config.useDirectSound, files.saveMode and
    // files.scriptSwitch. 83 reads "save\\" whatever the project folder is.
    EXPECT_EQ(GetSystemInt(engine, 3, 0), 9);
    engine.config.useDirectSound = 1;
    EXPECT_EQ(GetSystemInt(engine, 4, 0), 1);
    engine.files.saveMode = 3;
    engine.files.scriptSwitch = 1;
    EXPECT_EQ(GetSystemInt(engine, 90, 0), 3);
    EXPECT_EQ(GetSystemInt(engine, 99, 0), 1);
    engine.core.projectFolder = "/games/ゲーム/";
    ASSERT_EQ(GetSystemText(engine, 82, 0, text), 0);
    EXPECT_EQ(text.view(), "/games/\x83\x51\x81\x5B\x83\x80/") << "folders are Shift-JIS";
    ASSERT_EQ(GetSystemText(engine, 83, 0, text), 0);
    EXPECT_EQ(text.view(), "save\\");

    // A stopped script timer stands still.
    engine.vm.exec.timerRunning[1] = false;
    engine.core.timerBase[1] = engine.platform.ticks();
    engine.vm.exec.timerStoppedAt[1] = engine.core.timerBase[1] + 100;
    engine.platform.sleep(500);
    EXPECT_EQ(GetSystemInt(engine, 1, 2), 100);
}

TEST(DumpVariables, JsonOfEveryDeclaredScriptVariable) {
    auto platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    CreateVariableTable(engine, 1010);
    // Variable 3 lies below 1000 and is missing from the output, as is the never-declared 1002.
    ASSERT_EQ(DeclareInt(engine, 3, {}, 1), 0);  // system variables are left out
    ASSERT_EQ(DeclareInt(engine, 1000, {}, 5), 0);
    ASSERT_EQ(DeclareInt(engine, 1001, {2, {2, 1}}, INT64_MIN), 0);
    ASSERT_EQ(DeclareFloat(engine, 1003, {1, {5}}, 0.1), 0);
    ASSERT_EQ(StoreFloat(engine, 1003, 1, 1e300), 0);
    ASSERT_EQ(StoreFloat(engine, 1003, 2, std::nan("")), 0);
    ASSERT_EQ(StoreFloat(engine, 1003, 3, -INFINITY), 0);
    ASSERT_EQ(StoreFloat(engine, 1003, 4, -2), 0);
    ASSERT_EQ(DeclareText(engine, 1004, {1, {2}}, "q\"\\\n\x01"), 0);
    ASSERT_EQ(StoreText(engine, 1004, 1, "\x82\xA0"), 0);

    std::ostringstream out;
    WriteVariablesJson(engine, out);
    // JSON has no NaN or infinity, so those are written as strings. Quote, backslash, newline and
    // control bytes are escaped, and the double-byte text is converted for output.
    EXPECT_EQ(out.str(),
              "{\n"
              "\"1000\": {\"type\": \"int\", \"dims\": [], \"values\": [5]},\n"
              "\"1001\": {\"type\": \"int\", \"dims\": [2, 1], \"values\": [-9223372036854775808, "
              "-9223372036854775808]},\n"
              "\"1003\": {\"type\": \"float\", \"dims\": [5], \"values\": [0.1, 1e+300, \"NaN\", "
              "\"-Infinity\", -2]},\n"
              "\"1004\": {\"type\": \"text\", \"dims\": [2], \"values\": [\"q\\\"\\\\\\n\\u0001\", \"あ\"]}\n"
              "}\n");

    test::TempDir dir;
    ASSERT_EQ(DumpVariablesJson(engine, (dir / "vars.json").string()), 0);
    EXPECT_EQ(test::ReadFile(dir / "vars.json"), out.str());
    // A file in a directory that does not exist cannot be opened, so the dump returns -1.
    EXPECT_EQ(DumpVariablesJson(engine, (dir / "missing" / "vars.json").string()), -1);

    // An engine with no variable table still writes an empty JSON object.
    Engine empty{*platform};
    std::ostringstream none;
    WriteVariablesJson(empty, none);
    EXPECT_EQ(none.str(), "{}\n");
}

}  // namespace
}  // namespace kr
