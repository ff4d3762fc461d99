// The compiled form of expressions against the token evaluator: generated expressions over
// variables and arrays (with division by 0, the smallest integer divided by -1, texts,
// undeclared variables and subscripts out of range) evaluated both ways give the same values,
// references and errors, and generated assignments leave the same variables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "lang/system_variables.h"
#include "vm/compiled_expression.h"
#include "vm/expr_tokens.h"
#include "vm/expression.h"
#include "vm/expression_arithmetic.h"
#include "vm/variables.h"

namespace kr {
namespace {

using namespace test::tokens;

constexpr uint16_t kInt = 1000;       // 5
constexpr uint16_t kBig = 1001;       // INT64_MIN
constexpr uint16_t kArr = 1002;       // int[5] = 0, -1, 2, 30, 4
constexpr uint16_t kGrid = 1003;      // int[3][4], element k = k - 6
constexpr uint16_t kFloat = 1004;     // -2.75
constexpr uint16_t kFloats = 1005;    // float[4] = 0.5, -1.5, 1e300, 0
constexpr uint16_t kText = 1006;      // "12"
constexpr uint16_t kUndeclared = 1007;
constexpr uint16_t kPi = 10;          // a system variable

void DeclareFixture(Engine& engine) {
    CreateVariableTable(engine, 1010);
    ASSERT_EQ(DeclareInt(engine, kInt, {}, 5), 0);
    ASSERT_EQ(DeclareInt(engine, kBig, {}, INT64_MIN), 0);
    ASSERT_EQ(DeclareInt(engine, kArr, {1, {5}}, 0), 0);
    const int64_t arr[] = {0, -1, 2, 30, 4};
    for (int k = 0; k < 5; ++k) ASSERT_EQ(StoreInt(engine, kArr, k, arr[k]), 0);
    ASSERT_EQ(DeclareInt(engine, kGrid, {2, {3, 4}}, 0), 0);
    for (int k = 0; k < 12; ++k) ASSERT_EQ(StoreInt(engine, kGrid, k, k - 6), 0);
    ASSERT_EQ(DeclareFloat(engine, kFloat, {}, -2.75), 0);
    ASSERT_EQ(DeclareFloat(engine, kFloats, {1, {4}}, 0), 0);
    const double fs[] = {0.5, -1.5, 1e300, 0};
    for (int k = 0; k < 4; ++k) ASSERT_EQ(StoreFloat(engine, kFloats, k, fs[k]), 0);
    ASSERT_EQ(DeclareText(engine, kText, {}, "12"), 0);
    ASSERT_EQ(DeclareFloat(engine, kPi, {}, 0), 0);
}

// Random expressions in postfix form.
class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    Bytes expression(int depth) {
        const int r = pick(100);
        if (depth <= 0 || r < 35) return leaf(depth);
        if (r < 42) return E({expression(depth - 1), Op(ExprOp::Negate)});
        if (r < 44) return E({expression(depth - 1), Op(ExprOp::ToText)});  // a text: the token evaluator's
        static constexpr ExprOp kBinary[] = {
            ExprOp::Add,   ExprOp::Subtract, ExprOp::Multiply, ExprOp::Divide,       ExprOp::Remainder,
            ExprOp::BitAnd, ExprOp::BitOr,   ExprOp::BitXor,   ExprOp::Equal,        ExprOp::NotEqual,
            ExprOp::Greater, ExprOp::Less,   ExprOp::GreaterEqual, ExprOp::LessEqual, ExprOp::LogicalAnd,
            ExprOp::LogicalOr,
        };
        return E({expression(depth - 1), expression(depth - 1), Op(kBinary[pick(std::size(kBinary))])});
    }

    // A subscript: mostly small constants around the array sizes, sometimes computed.
    Bytes subscript(int depth) {
        static constexpr int8_t kSmall[] = {0, 1, 2, 3, 4, 5, -1};
        if (depth > 0 && pick(4) == 0) return expression(depth - 1);
        return B(kSmall[pick(std::size(kSmall))]);
    }

    // A store target: a plain variable or an element.
    Bytes target(int depth) {
        switch (pick(6)) {
            case 0: return H(kInt);
            case 1: return H(kFloat, '`');
            case 2: return E({V(kArr), subscript(depth), Close()});
            case 3: return E({V(kGrid, '#'), subscript(depth), Comma(), subscript(depth), Close()});
            case 4: return E({V(kFloats), subscript(depth), Close()});
            default: return pick(3) == 0 ? H(kText) : H(kBig);
        }
    }

    size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }

private:
    Bytes leaf(int depth) {
        switch (pick(16)) {
            case 0: return B(static_cast<int8_t>(static_cast<int>(pick(11)) - 5));
            case 1: return W(-30000);
            case 2: return I(static_cast<int32_t>(pick(2000000)) - 1000000);
            case 3: return L(pick(2) ? INT64_MIN : INT64_MAX);
            case 4: return B(pick(2) ? 0 : -1);
            case 5: return F(pick(2) ? 2.9 : -0.5);
            case 6: return F(pick(2) ? 1e300 : 0.0);
            case 7: return H(kInt);
            case 8: return H(kBig);
            case 9: return H(kFloat, '#');
            case 10: return E({V(kArr, '`'), subscript(depth), Close()});
            case 11: return E({V(kGrid), subscript(depth), Comma(), subscript(depth), Close()});
            case 12: return E({V(kFloats), subscript(depth), Close()});
            case 13: return pick(4) == 0 ? H(kUndeclared) : pick(2) ? H(kPi) : H(lang::SysVar("TIMER"));
            case 14: return pick(2) ? H(kText) : M("7");
            default: return E({V(kArr), V(kArr), subscript(depth), Close(), Close()});  // nested reference
        }
    }

    std::mt19937_64 rng_;
};

struct Outcome {
    int result = 0;
    int error = 0;
    int64_t i = 0;
    double f = 0;
    LastRef ref;
};

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

void ExpectSame(const Outcome& fast, const Outcome& slow, const std::string& what) {
    EXPECT_EQ(fast.result, slow.result) << what;
    EXPECT_EQ(fast.error, slow.error) << what;
    EXPECT_EQ(fast.i, slow.i) << what;
    EXPECT_TRUE(SameDouble(fast.f, slow.f)) << what << ": " << fast.f << " vs " << slow.f;
    if (slow.result != 0) return;  // a failed evaluation leaves its reference unspecified
    EXPECT_EQ(fast.ref.variable, slow.ref.variable) << what;
    EXPECT_EQ(fast.ref.index, slow.ref.index) << what;
    EXPECT_EQ(fast.ref.prefix, slow.ref.prefix) << what;
    EXPECT_EQ(fast.ref.wholeVariable, slow.ref.wholeVariable) << what;
    ASSERT_EQ(fast.ref.subscriptCount, slow.ref.subscriptCount) << what;
    for (int j = 0; j < slow.ref.subscriptCount; ++j) EXPECT_EQ(fast.ref.subscripts[j], slow.ref.subscripts[j]) << what;
}

struct CompiledFixture : testing::Test {
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    void SetUp() override { DeclareFixture(engine); }

    template <typename Fn>
    int Reported(Engine& e, Fn&& f) {
        e.errors.stopReported = false;
        e.errors.firstStopNumber = 0;
        testing::internal::CaptureStderr();
        f();
        testing::internal::GetCapturedStderr();
        return e.errors.stopReported ? e.errors.firstStopNumber : 0;
    }

    // One entry point, with or without the compiled form.
    Outcome Run(Engine& e, int entry, uint8_t type, const Bytes& bytes, const std::vector<CompiledOp>& ops,
                bool compiled) {
        ExprRef ref{type, bytes};
        if (compiled && !ops.empty()) {
            ref.compiled = ops.data();
            ref.compiledCount = static_cast<uint16_t>(ops.size());
        }
        Outcome o;
        o.error = Reported(e, [&] {
            switch (entry) {
                case 0: o.result = IntEval(e, ref, o.i); break;
                case 1: o.result = NumEval(e, ref, o.f); break;
                default: o.result = FloatEval(e, ref, o.f); break;
            }
        });
        o.ref = e.vm.eval.lastRef;
        return o;
    }
};

TEST_F(CompiledFixture, GeneratedExpressionsAgreeWithTheTokenEvaluator) {
    Generator gen(12345);
    int compiledRuns = 0, programs = 0;
    for (int n = 0; n < 600; ++n) {
        const Bytes bytes = gen.expression(4);
        const std::vector<CompiledOp> ops = CompileExpression(bytes);
        if (!ops.empty()) ++programs;
        for (int entry = 0; entry < 3; ++entry) {
            for (uint8_t type = 1; type <= 4; ++type) {
                const std::string what = "expression " + std::to_string(n) + " entry " + std::to_string(entry) +
                                         " type " + std::to_string(type);
                const Outcome slow = Run(engine, entry, type, bytes, ops, false);
                const Outcome fast = Run(engine, entry, type, bytes, ops, true);
                ExpectSame(fast, slow, what);
                // How often the compiled form ran to its end itself (and did not hand over).
                if (!ops.empty() && RunCompiled(engine, entry == 2 || type % 2 == 0 ? EvalMode::Float : EvalMode::Int, ops))
                    ++compiledRuns;
            }
        }
    }
    // The generator must exercise the compiled form, not only its hand-overs.
    EXPECT_GT(programs, 150);
    EXPECT_GT(compiledRuns, 600);
}

// Assignments with every operator into plain variables and elements, each made on two
// engines: one through the compiled forms, one through the token evaluator only. The errors
// of each assignment and the variables after all of them are the same.
TEST_F(CompiledFixture, GeneratedAssignmentsLeaveTheSameVariables) {
    std::unique_ptr<Platform> platform2 = CreateHeadlessPlatform();
    Engine general{*platform2};
    DeclareFixture(general);
    Generator gen(777);
    for (int n = 0; n < 400; ++n) {
        const Bytes target = gen.target(2);
        const Bytes value = gen.expression(3);
        const uint8_t op = static_cast<uint8_t>(gen.pick(9));
        const uint8_t targetType = static_cast<uint8_t>(1 + gen.pick(4)), valueType = static_cast<uint8_t>(1 + gen.pick(4));
        const std::vector<CompiledOp> targetOps = CompileExpression(target), valueOps = CompileExpression(value);
        ExprRef t{targetType, target}, v{valueType, value};
        int fastResult = 0, slowResult = 0;
        const int slowError = Reported(general, [&] { slowResult = LetStore(general, t, op, v); });
        if (!targetOps.empty()) {
            t.compiled = targetOps.data();
            t.compiledCount = static_cast<uint16_t>(targetOps.size());
        }
        if (!valueOps.empty()) {
            v.compiled = valueOps.data();
            v.compiledCount = static_cast<uint16_t>(valueOps.size());
        }
        const int fastError = Reported(engine, [&] { fastResult = LetStore(engine, t, op, v); });
        ASSERT_EQ(fastResult, slowResult) << "assignment " << n;
        ASSERT_EQ(fastError, slowError) << "assignment " << n;
    }
    for (uint16_t var = kInt; var <= kText; ++var) {
        const VariableRecord* a = FindVariable(engine, var);
        const VariableRecord* b = FindVariable(general, var);
        EXPECT_EQ(a->ints, b->ints) << var;
        ASSERT_EQ(a->floats.size(), b->floats.size()) << var;
        for (size_t k = 0; k < a->floats.size(); ++k) EXPECT_TRUE(SameDouble(a->floats[k], b->floats[k])) << var;
        EXPECT_EQ(a->texts, b->texts) << var;
    }
}

// What the compiled form leaves to the token evaluator, and what it takes.
TEST(CompileExpression, CoversNumbersOfScriptVariablesOnly) {
    EXPECT_FALSE(CompileExpression(E({B(1), B(2), Op(ExprOp::Add)})).empty());
    EXPECT_FALSE(CompileExpression(E({V(kGrid), B(1), Comma(), B(2), Close(), F(0.5), Op(ExprOp::Multiply)})).empty());
    EXPECT_TRUE(CompileExpression(E({M("a")})).empty());                       // a text literal
    EXPECT_FALSE(CompileExpression(E({H(kPi)})).empty());                      // a constant system variable
    EXPECT_TRUE(CompileExpression(E({H(lang::SysVar("TIMER"))})).empty());    // one read through its getter
    EXPECT_TRUE(CompileExpression(E({Whole(kArr)})).empty());                  // a whole variable
    EXPECT_TRUE(CompileExpression(E({B(1), Op(ExprOp::Add)})).empty());        // a pop of nothing
    EXPECT_TRUE(CompileExpression(E({V(kArr), B(1)})).empty());                // an open reference
    const Bytes whole = E({B(1), Op(ExprOp::Negate)});
    EXPECT_TRUE(CompileExpression(Bytes(whole.begin(), whole.end() - 1)).empty());  // truncated
    EXPECT_TRUE(CompileExpression({}).empty());
}

// Division and remainder by a constant through its reciprocal give what the plain operations
// give, for every pair of a table of dividends and divisors around the edges of each width.
TEST(CompiledArithmetic, DivisionByAReciprocalAgreesWithDivision) {
    constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
    std::vector<int64_t> values{0, 1, -1, 2, -2, 3, -3, 7, -7, 10, -10, 1000, -1000, 999, 1001, -999, -1001,
                                kMin, kMin + 1, kMax, kMax - 1, kMin / 2, kMax / 2 + 1, 0x7FFFFFFF, 0x80000000,
                                -0x80000000LL, -0x80000001LL, 0xFFFFFFFFLL, 0x100000000LL, 1000000007, -1000000007};
    for (int k = 1; k < 63; ++k) {
        const int64_t p = int64_t{1} << k;
        for (int64_t v : {p, p - 1, p + 1}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    std::mt19937_64 rng(7);
    for (int k = 0; k < 200; ++k) values.push_back(static_cast<int64_t>(rng() >> (rng() % 64)) * (k % 2 ? 1 : -1));
    for (int64_t d : values) {
        if (d == 0) continue;
        const arith::Reciprocal r = arith::ReciprocalOf(d);
        for (int64_t a : values) {
            ASSERT_EQ(arith::IntDivBy(a, d, r), arith::IntDiv(a, d)) << a << " / " << d;
            ASSERT_EQ(arith::IntRemBy(a, d, r), arith::IntRem(a, d)) << a << " % " << d;
        }
    }
}

}  // namespace
}  // namespace kr
