/*
 * Keeps the variable table, one VariableRecord per variable number, and the typed storage each
 * record holds. Declarations, whether from the declaration file through InitVariables or from
 * INTDIM, FLTDIM and STRDIM through DimensionVariable, check the sizes with CountElements and
 * allocate the new vector before swapping it in and committing type and shape, so a failed
 * declaration leaves the old record as it was. Reads and stores index the flat element vectors,
 * except that numbers below kFirstScriptVariable take their values from the system-variable
 * getters and setters. LetStore turns an assignment target into a variable and index, evaluates
 * the value, then applies one of nine store operators from parallel integer and floating tables.
 * Declarations and resizes of system numbers rerun CheckSlotVariables so that
 * VariableStore::standardSlots follows the records.
 */
#include "vm/variables.h"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

#include "core/errors.h"
#include "core/sjis.h"
#include "engine/engine.h"
#include "vm/compiled_expression.h"
#include "vm/script_format.h"
#include "vm/system_variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr int kErrOutOfMemory = 100010;
constexpr int kErrTooManyElements = 101100;
constexpr int kErrNoElements = 101110;
constexpr int kErrTypeMismatch = 101140;
constexpr int kErrReadOnly = 101150;
constexpr int kErrEmptyText = 101450;
constexpr int kErrSubscriptRange = 107010;
constexpr int kErrNoVariable = 108010;
constexpr int kErrNotText = 108220;
constexpr int kErrDeclarationOutOfRange = 900070;
// The command index under which VARINFO's command and argument names are looked up in the loaded
// command declarations for messages.
constexpr uint8_t kVarInfoCommand = 86;

// Text storage a single declaration may ask for. Beyond it the declaration reports memory
// exhaustion instead of driving the host out of memory element by element.
constexpr uint64_t kMaxDeclaredTextBytes = uint64_t{512} << 20;

// Element count of `dims`: any size of 0 or less reports 101110, a product above 4,000,000
// reports 101100 (the sizes are checked before they are multiplied, so nothing overflows).
int CountElements(Engine& engine, const Dimensions& dims, int64_t& count) {
    // More sizes than a record's dims array can hold report a subscript-range error before any
    // size is read.
    if (dims.count > kMaxVariableDimensions) return ScriptError(engine, kErrSubscriptRange, true);
    bool tooLarge = false;
    int64_t product = 1;
    for (int k = 0; k < dims.count; ++k) {
        const int64_t size = dims.sizes[k];
        // Checked inside the loop, so a size of 0 or less at any position wins even after an
        // earlier size has already set tooLarge: sizes 5000, 5000, 0 report 101110, not 101100.
        if (size <= 0) return ScriptError(engine, kErrNoElements, true);
        // Dividing instead of multiplying keeps the test from overflowing; with sizes 3000 and
        // 2000 the second fails because 3000 > 4,000,000 / 2000 = 2000, so tooLarge is set while
        // product stays at 3000 and the remaining sizes are still checked for 0 or less.
        if (size > kMaxElements || product > kMaxElements / size)
            tooLarge = true;
        else
            product *= size;
    }
    if (tooLarge) return ScriptError(engine, kErrTooManyElements, true, {FormatArg(kMaxElements)});
    // With no dimensions the product stays 1, so a plain variable gets exactly one element.
    count = product;
    return 0;
}

// The vector is built in full before it is swapped into `out`, so `out` keeps its old contents
// when construction throws; length_error covers counts beyond the vector's maximum size.
template <typename T>
bool Allocate(std::vector<T>& out, int64_t count, const T& value) {
    try {
        std::vector<T> storage(static_cast<size_t>(count), value);
        out.swap(storage);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// Swapping with an empty temporary also gives back the capacity, which clear() would keep.
template <typename T>
void Release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// Whether every number call-slot variable is declared as its slots read (VariableStore).
void CheckSlotVariables(VariableStore& store) {
    // The flag starts true and any failing slot variable clears it. The loop walks the contiguous
    // system numbers from PARAMINT to STARTTEXT and skips text fields; a missing record, another
    // type, more or fewer than one dimension, or fewer than kCallSlots elements all count as
    // failing.
    store.standardSlots = true;
    for (uint32_t v = lang::SysVar("PARAMINT"); v <= lang::SysVar("STARTTEXT"); ++v) {
        const SlotField field = CallSlotField(v);
        if (field == SlotField::Text) continue;
        const VariableRecord* rec = store.find(v);
        if (!rec || rec->type != CallSlotType(field) || rec->dimCount != 1 || rec->dims[0] < kCallSlots)
            store.standardSlots = false;
    }
}

// Gives the record its new type and shape once the storage of that type is in place.
void Commit(VariableRecord& rec, uint8_t type, const Dimensions& dims, int64_t count) {
    // Called only after the storage of `type` has been swapped in; releasing the other two vectors
    // leaves exactly one holding elements.
    rec.type = type;
    rec.dimCount = dims.count;
    // Clearing all sizes first makes dimensions beyond the new count read as 0, which VARINFO's
    // DIM selectors report.
    rec.dims.fill(0);
    for (int k = 0; k < dims.count; ++k) rec.dims[k] = static_cast<uint32_t>(dims.sizes[k]);
    rec.elementCount = count;
    if (type != kVarInt) Release(rec.ints);
    if (type != kVarFloat) Release(rec.floats);
    if (type != kVarText) Release(rec.texts);
}

// The member pointer picks which vector receives the new elements. The order is existence check,
// element count, allocation, swap, commit, and each failure before the swap returns without
// touching the record.
template <typename T>
int Declare(Engine& engine, uint32_t v, const Dimensions& dims, uint8_t type,
            std::vector<T> VariableRecord::*storage, const T& value) {
    VariableRecord* rec = FindVariable(engine, v);
    if (!rec) return ScriptError(engine, kErrNoVariable, true);
    int64_t count = 0;
    if (CountElements(engine, dims, count) != 0) return -1;
    std::vector<T> elements;
    if (!Allocate(elements, count, value)) return ScriptError(engine, kErrOutOfMemory, true);
    (rec->*storage).swap(elements);
    // The swap has left the record's old elements of this type in `elements`, which frees them
    // when it goes out of scope.
    Commit(*rec, type, dims, count);
    // Only system numbers can be call-slot variables, so script declarations skip the rescan.
    if (v < kFirstScriptVariable) CheckSlotVariables(engine.vm.variables);
    return 0;
}

// --- store operators -------------------------------------------------------------------------

using IntStoreFn = int64_t (*)(int64_t current, int64_t value);
using FloatStoreFn = double (*)(double current, double value);

// The integer operators compute in uint64_t, where overflow wraps by definition, and convert back
// here; INT64_MAX += 1 gives INT64_MIN.
int64_t Wrap(uint64_t v) {
    return static_cast<int64_t>(v);
}
int64_t IntSet(int64_t, int64_t v) {
    return v;
}
int64_t IntAdd(int64_t c, int64_t v) {
    return Wrap(static_cast<uint64_t>(c) + static_cast<uint64_t>(v));
}
int64_t IntSub(int64_t c, int64_t v) {
    return Wrap(static_cast<uint64_t>(c) - static_cast<uint64_t>(v));
}
int64_t IntMul(int64_t c, int64_t v) {
    return Wrap(static_cast<uint64_t>(c) * static_cast<uint64_t>(v));
}
// A divisor of 0 leaves the element; the smallest value divided by -1 wraps to itself.
int64_t IntDiv(int64_t c, int64_t v) {
    if (v == 0) return c;
    // Negating in unsigned arithmetic avoids the signed overflow of c / -1 when c is the smallest
    // value; for every other c the result is simply -c.
    if (v == -1) return Wrap(0 - static_cast<uint64_t>(c));
    // C++ division truncates toward zero, so -7 /= 2 gives -3.
    return c / v;
}
int64_t IntMod(int64_t c, int64_t v) {
    if (v == 0) return c;
    // Any value modulo -1 is 0, and answering directly avoids evaluating the smallest value % -1,
    // which overflows.
    if (v == -1) return 0;
    // The remainder takes the sign of the dividend: -7 %= 2 gives -1.
    return c % v;
}
int64_t IntAnd(int64_t c, int64_t v) {
    return c & v;
}
int64_t IntOr(int64_t c, int64_t v) {
    return c | v;
}
int64_t IntXor(int64_t c, int64_t v) {
    return c ^ v;
}

// Indexed by StoreOperator, so the order must follow that enum: slot 4 is IntDiv because kStoreDiv
// is the fifth operator.
constexpr IntStoreFn kIntStoreOperators[kStoreOperatorCount] = {IntSet, IntAdd, IntSub, IntMul, IntDiv,
                                                                IntMod, IntAnd, IntOr,  IntXor};

double FloatSet(double, double v) {
    return v;
}
double FloatAdd(double c, double v) {
    return c + v;
}
double FloatSub(double c, double v) {
    return c - v;
}
double FloatMul(double c, double v) {
    return c * v;
}
double FloatDiv(double c, double v) {
    // -0.0 compares equal to 0, so it leaves the element as well.
    return v == 0 ? c : c / v;
}
// %=, &=, |= and ^= work on both values truncated to integers. A divisor that is not 0.0 but
// truncates to 0 leaves the element as well.
double FloatMod(double c, double v) {
    if (v == 0) return c;
    // 7.5 %= 0.5 keeps 7.5 because 0.5 truncates to 0; 7.9 %= 2.9 becomes 7 % 2 = 1.
    int64_t d = TruncateToInt64(v);
    if (d == 0) return c;
    return static_cast<double>(IntMod(TruncateToInt64(c), d));
}
double FloatAnd(double c, double v) {
    return static_cast<double>(TruncateToInt64(c) & TruncateToInt64(v));
}
double FloatOr(double c, double v) {
    return static_cast<double>(TruncateToInt64(c) | TruncateToInt64(v));
}
double FloatXor(double c, double v) {
    return static_cast<double>(TruncateToInt64(c) ^ TruncateToInt64(v));
}

// Same order as kIntStoreOperators, so one operator byte selects matching integer and floating
// behaviour.
constexpr FloatStoreFn kFloatStoreOperators[kStoreOperatorCount] = {
    FloatSet, FloatAdd, FloatSub, FloatMul, FloatDiv, FloatMod, FloatAnd, FloatOr, FloatXor};

// Counts Shift JIS characters: a lead byte followed by another byte counts the pair once, and a
// lead byte in the last position counts alone. A lead byte, its trail byte and an 'a' give 2.
size_t CharacterCount(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count)
        i += IsSjisLeadByte(static_cast<uint8_t>(text[i])) && i + 1 < text.size() ? 2 : 1;
    return count;
}

// The names of a command and one of its arguments for a message, from krbin\krc.kbn when it
// is loaded.
std::string_view CommandNameFor(const Engine& engine, uint8_t command, std::string_view fallback) {
    // The fallback is used when the command declarations are not loaded or this entry's name is
    // empty.
    const auto& commands = engine.vm.declarations.commands;
    return command < commands.size() && !commands[command].name.empty() ? commands[command].name : fallback;
}
std::string_view ArgumentNameFor(const Engine& engine, uint8_t command, size_t id,
                                 std::string_view fallback) {
    const auto& commands = engine.vm.declarations.commands;
    // Both the command and the argument id must lie within the loaded declarations and the name
    // must be non-empty; otherwise the fallback is returned.
    if (command < commands.size() && id < commands[command].args.size() &&
        !commands[command].args[id].name.empty())
        return commands[command].args[id].name;
    return fallback;
}

}  // namespace

// Every old record and its storage is discarded, then `count` undeclared records are created and
// the slot flag is recomputed against them.
void CreateVariableTable(Engine& engine, uint32_t count) {
    auto& records = engine.vm.variables.records;
    records.clear();
    records.resize(count);
    CheckSlotVariables(engine.vm.variables);
}

VariableRecord* FindVariable(Engine& engine, uint32_t v) {
    return engine.vm.variables.find(v);
}

const VariableRecord* FindVariable(const Engine& engine, uint32_t v) {
    return engine.vm.variables.find(v);
}

int InitVariables(Engine& engine, int scope) {
    // Scope -1 rebuilds the table, so globals always start from undeclared records; a script scope
    // keeps the table and redeclares that script's locals over their earlier contents.
    if (scope < 0) CreateVariableTable(engine, engine.vm.variableCount);
    const size_t tableSize = engine.vm.variables.records.size();
    for (const VariableDeclaration& d : engine.vm.variableDeclarations) {
        // Every entry's number is checked, also entries of other scopes, so one out-of-range entry
        // stops initialization for every scope.
        if (d.number >= tableSize) return EngineError(engine, kErrDeclarationOutOfRange, true);
        // Scope 1 marks globals; scope 2 marks locals of script d.script.
        const bool applies = scope < 0 ? d.scope == 1 : d.scope == 2 && d.script == scope;
        if (!applies) continue;
        // A dimension count or type outside the known range reports the declaration file as
        // damaged before anything is declared for this entry.
        if (d.dimCount > kMaxVariableDimensions || d.type < kVarInt || d.type > kVarText)
            return EngineError(engine, kDamagedCompiledFile, true,
                               {FormatArg("krbin\\krv.kbn"), FormatArg("invalid variable declaration")});
        Dimensions dims;
        dims.count = d.dimCount;
        // Sizes are 32-bit signed in the file: a negative one is refused like 0.
        for (int k = 0; k < d.dimCount; ++k) dims.sizes[k] = static_cast<int32_t>(d.dims[k]);
        int result;
        if (d.type == kVarInt) {
            result = DeclareInt(engine, d.number, dims, d.initInt);
        } else if (d.type == kVarFloat) {
            result = DeclareFloat(engine, d.number, dims, d.initFloat);
        } else {
            TextBuffer text;
            // The stored initial text is evaluated through the expression evaluator; a failure
            // returns -1 at once.
            if (TextEval(engine, kExprText, d.initText, text) < 0) return -1;
            result = DeclareText(engine, d.number, dims, text.view());
        }
        // Stops at the first failing declaration; those already applied stay applied.
        if (result != 0) return -1;
    }
    return 0;
}

int DeclareInt(Engine& engine, uint32_t v, const Dimensions& dims, int64_t value) {
    return Declare(engine, v, dims, kVarInt, &VariableRecord::ints, value);
}

int DeclareFloat(Engine& engine, uint32_t v, const Dimensions& dims, double value) {
    return Declare(engine, v, dims, kVarFloat, &VariableRecord::floats, value);
}

int DeclareText(Engine& engine, uint32_t v, const Dimensions& dims, std::string_view text) {
    if (!FindVariable(engine, v)) return ScriptError(engine, kErrNoVariable, true);
    int64_t count = 0;
    if (CountElements(engine, dims, count) != 0) return -1;
    // Bounds the memory before any string is built: 4,000,000 elements of a 200-byte text need
    // 4,000,000 × 201 = 804,000,000 bytes, above the 512 MiB limit, so out of memory is reported.
    if (static_cast<uint64_t>(count) * (text.size() + 1) > kMaxDeclaredTextBytes)
        return ScriptError(engine, kErrOutOfMemory, true);
    // The text is copied once into a std::string, which Declare then uses as the value for every
    // element.
    return Declare(engine, v, dims, kVarText, &VariableRecord::texts, std::string(text));
}

int ResizeVector(Engine& engine, uint32_t v, int64_t n) {
    VariableRecord* rec = FindVariable(engine, v);
    // A missing, undeclared or multi-dimensional variable returns -1 without a report.
    if (!rec || rec->type == kVarUndeclared || rec->dimCount != 1) return -1;
    if (n <= 0) return ScriptError(engine, kErrNoElements, true);
    if (n > kMaxElements) return ScriptError(engine, kErrTooManyElements, true, {FormatArg(kMaxElements)});
    // resize keeps the first min(old, n) elements and shrink_to_fit returns unused capacity after
    // a shrink; dims and elementCount are only updated after the resize has succeeded.
    try {
        const size_t size = static_cast<size_t>(n);
        switch (rec->type) {
            case kVarInt:
                rec->ints.resize(size, 0);
                rec->ints.shrink_to_fit();
                break;
            case kVarFloat:
                rec->floats.resize(size, 0.0);
                rec->floats.shrink_to_fit();
                break;
            default:
                rec->texts.resize(size);
                rec->texts.shrink_to_fit();
                break;
        }
    } catch (const std::bad_alloc&) {
        return ScriptError(engine, kErrOutOfMemory, true);
    }
    rec->dims[0] = static_cast<uint32_t>(n);
    rec->elementCount = n;
    // Resizing a system number can change whether a call-slot variable is still standard, so the
    // flag is recomputed.
    if (v < kFirstScriptVariable) CheckSlotVariables(engine.vm.variables);
    return 0;
}

int64_t ReadInt(Engine& engine, uint32_t v, int64_t i) {
    const VariableRecord* rec = FindVariable(engine, v);
    // An undeclared record has elementCount 0, so validIndex fails and it reads 0 like a missing
    // one.
    if (!rec || !rec->validIndex(i)) return 0;
    // For system numbers the record supplies only the type and the bounds; the value comes from
    // the getter, not from the stored vectors.
    if (v < kFirstScriptVariable) {
        if (rec->type == kVarText) return 0;
        return rec->type == kVarFloat ? TruncateToInt64(GetSystemFloat(engine, v, i))
                                      : GetSystemInt(engine, v, i);
    }
    switch (rec->type) {
        case kVarInt:
            return rec->ints[static_cast<size_t>(i)];
        case kVarFloat:
            return TruncateToInt64(rec->floats[static_cast<size_t>(i)]);
        default:
            return 0;
    }
}

double ReadFloat(Engine& engine, uint32_t v, int64_t i) {
    const VariableRecord* rec = FindVariable(engine, v);
    if (!rec || !rec->validIndex(i)) return 0;
    if (v < kFirstScriptVariable) {
        if (rec->type == kVarText) return 0;
        return rec->type == kVarFloat ? GetSystemFloat(engine, v, i)
                                      : static_cast<double>(GetSystemInt(engine, v, i));
    }
    switch (rec->type) {
        case kVarInt:
            return static_cast<double>(rec->ints[static_cast<size_t>(i)]);
        case kVarFloat:
            return rec->floats[static_cast<size_t>(i)];
        default:
            return 0;
    }
}

const std::string* ReadText(Engine& engine, uint32_t v, int64_t i) {
    VariableRecord* rec = FindVariable(engine, v);
    if (!rec || rec->type != kVarText || !rec->validIndex(i)) return nullptr;
    std::string& element = rec->texts[static_cast<size_t>(i)];
    // A system text is fetched into the shared scratch buffer and copied into the element, so the
    // returned pointer stays valid when scratch is reused.
    if (v < kFirstScriptVariable) {
        TextBuffer& scratch = *engine.vm.eval.scratch;
        if (GetSystemText(engine, v, i, scratch) != 0) return nullptr;
        try {
            element.assign(scratch.view());
        } catch (const std::bad_alloc&) {
            ScriptError(engine, kErrOutOfMemory, true);
            return nullptr;
        }
    }
    return &element;
}

int StoreInt(Engine& engine, uint32_t v, int64_t i, int64_t value) {
    VariableRecord* rec = FindVariable(engine, v);
    // A missing record or an index out of range returns -1 without a report, leaving the decision
    // to the caller; text and undeclared types fall to the mismatch report.
    if (!rec || !rec->validIndex(i)) return -1;
    switch (rec->type) {
        case kVarInt:
            rec->ints[static_cast<size_t>(i)] = value;
            return 0;
        case kVarFloat:
            // Integers above 2^53 in magnitude may round when converted to double.
            rec->floats[static_cast<size_t>(i)] = static_cast<double>(value);
            return 0;
        default:
            return ScriptError(engine, kErrTypeMismatch, true);
    }
}

int StoreFloat(Engine& engine, uint32_t v, int64_t i, double value) {
    VariableRecord* rec = FindVariable(engine, v);
    if (!rec || !rec->validIndex(i)) return -1;
    switch (rec->type) {
        case kVarInt:
            rec->ints[static_cast<size_t>(i)] = TruncateToInt64(value);
            return 0;
        case kVarFloat:
            rec->floats[static_cast<size_t>(i)] = value;
            return 0;
        default:
            return ScriptError(engine, kErrTypeMismatch, true);
    }
}

int StoreText(Engine& engine, uint32_t v, int64_t i, std::string_view text) {
    VariableRecord* rec = FindVariable(engine, v);
    if (!rec || !rec->validIndex(i)) return -1;
    if (rec->type != kVarText) return ScriptError(engine, kErrTypeMismatch, true);
    try {
        // assign writes into the element's existing string and can reuse its capacity.
        rec->texts[static_cast<size_t>(i)].assign(text);
    } catch (const std::bad_alloc&) {
        return ScriptError(engine, kErrOutOfMemory, true);
    }
    return 0;
}

int64_t ApplyIntStoreOperator(uint8_t op, int64_t current, int64_t value) {
    // An operator byte of kStoreOperatorCount or more keeps the current value instead of indexing
    // past the table.
    return op < kStoreOperatorCount ? kIntStoreOperators[op](current, value) : current;
}

double ApplyFloatStoreOperator(uint8_t op, double current, double value) {
    return op < kStoreOperatorCount ? kFloatStoreOperators[op](current, value) : current;
}

int StoreIntOperator(Engine& engine, uint32_t v, int64_t i, uint8_t op, int64_t value) {
    VariableRecord* rec = FindVariable(engine, v);
    // Unlike LetStore, no conversion between types: an integer operator on a floating variable
    // returns -1.
    if (!rec || rec->type != kVarInt || !rec->validIndex(i)) return -1;
    int64_t& element = rec->ints[static_cast<size_t>(i)];
    element = ApplyIntStoreOperator(op, element, value);
    return 0;
}

int StoreFloatOperator(Engine& engine, uint32_t v, int64_t i, uint8_t op, double value) {
    VariableRecord* rec = FindVariable(engine, v);
    if (!rec || rec->type != kVarFloat || !rec->validIndex(i)) return -1;
    double& element = rec->floats[static_cast<size_t>(i)];
    element = ApplyFloatStoreOperator(op, element, value);
    return 0;
}

// --- command cores ---------------------------------------------------------------------------

int DimensionVariable(Engine& engine, VariableType type, const ExprRef& target, const ExprRef& value) {
    // The target is evaluated in reference-only mode so that the variable and its subscripts land
    // in lastRef; the flag is cleared right after evaluation, before the failure return, so the
    // mode never outlasts this call.
    EvalState& st = engine.vm.eval;
    int64_t ignored;
    st.referenceOnly = true;
    const int evaluated = IntEval(engine, kExprInt, target.bytes, ignored);
    st.referenceOnly = false;
    if (evaluated != 0) return -1;
    // Copied because evaluating the initial value below can overwrite lastRef.
    const LastRef ref = st.lastRef;
    if (!FindVariable(engine, ref.variable)) return ScriptError(engine, kErrNoVariable, true);
    Dimensions dims;
    // `a(3,4)` as the target gives 2 dimensions of sizes 3 and 4, 12 elements; a target without
    // subscripts gives one element.
    dims.count = ref.subscriptCount;
    for (int k = 0; k < dims.count; ++k) dims.sizes[k] = ref.subscripts[k];
    switch (type) {
        case kVarInt: {
            int64_t initial;
            // The initial value is evaluated before the declaration, so a failing value leaves the
            // variable unchanged.
            if (IntEval(engine, value.type, value.bytes, initial) != 0) return -1;
            return DeclareInt(engine, ref.variable, dims, initial);
        }
        case kVarFloat: {
            double initial;
            if (NumEval(engine, value.type, value.bytes, initial) != 0) return -1;
            return DeclareFloat(engine, ref.variable, dims, initial);
        }
        case kVarText: {
            TextBuffer initial;
            // The initial text is evaluated in text mode kExprText whatever value.type says.
            if (TextEval(engine, kExprText, value.bytes, initial) < 0) return -1;
            return DeclareText(engine, ref.variable, dims, initial.view());
        }
        default:
            return ScriptError(engine, kErrTypeMismatch, true);
    }
}

namespace {
// A target that is one declared script variable of a number type: evaluating it can neither
// fail nor change anything the value's evaluation does not overwrite, so it is skipped.
bool PlainNumberTarget(Engine& engine, const ExprRef& target, uint32_t& v) {
    // Only a single compiled ReadVariable step without an element qualifies, and the target's
    // expression type must lie in the range kExprInt to kExprTextFloat.
    if (target.compiledCount != 1 || target.compiled[0].op != lang::ExprOp::ReadVariable || target.compiled[0].element)
        return false;
    if (target.type < kExprInt || target.type > kExprTextFloat) return false;
    v = target.compiled[0].variable;
    const VariableRecord* rec = engine.vm.variables.find(v);
    // System numbers are excluded because their stores go through setters; `i` is left as the
    // caller set it.
    return v >= kFirstScriptVariable && rec && (rec->type == kVarInt || rec->type == kVarFloat);
}
}  // namespace

namespace {
// The element an assignment stores into: a plain number variable as it is, a target the compiled
// form covers by its reference alone, any other by evaluating it. 0, or -1 after a report.
int TargetElement(Engine& engine, const ExprRef& target, uint32_t& v, int64_t& i) {
    // Tried from cheapest to most costly: plain number variable, reference of the compiled form,
    // then full evaluation, after which the element is taken from lastRef.
    if (PlainNumberTarget(engine, target, v)) return 0;
    ElementRef element;
    if (ReferenceOf(engine, target, element)) {
        v = element.variable;
        i = element.index;
        return 0;
    }
    int64_t ignored;
    // The integer result is discarded; only the reference the evaluation leaves behind is used.
    if (IntEval(engine, target, ignored) != 0) return -1;
    v = engine.vm.eval.lastRef.variable;
    i = engine.vm.eval.lastRef.index;
    return 0;
}

// The text stores of LET, apart so that the number stores keep a small stack frame: a text
// system variable, or a text element with `=` or `+=`.
[[gnu::noinline]] int LetSystemText(Engine& engine, uint32_t v, const ExprRef& value) {
    // SetSystemText receives only the variable number, so the target's index plays no part in this
    // store.
    TextBuffer text;
    if (TextEval(engine, value.type, value.bytes, text) < 0) return -1;
    return SetSystemText(engine, v, text.view());
}

// `t = t + a + "b" + ...` and `t += "literal"` on a text element: the pieces appended in place,
// when every variable among them holds a text and the joined text stays within a text value
// (longer ones are cut by the general path, other values converted by it).
bool AppendInPlace(Engine& engine, uint32_t v, int64_t i, uint8_t op, const ExprRef& value) {
    // Value types outside kExprInt to kExprTextFloat always take the general path.
    if (value.type < kExprInt || value.type > kExprTextFloat) return false;
    // A self-join needs `=`, a join recorded on this same variable and element 0, since the
    // element's current text stands for the leading term and only the pieces are appended.
    const bool joinsItself = op == kStoreSet && value.join && value.join->variable == v && i == 0;
    const bool addsLiteral = op == kStoreAdd && value.text;
    if (!joinsItself && !addsLiteral) return false;
    VariableRecord* rec = FindVariable(engine, v);
    if (!rec->validIndex(i)) return false;
    std::string& element = rec->texts[static_cast<size_t>(i)];
    // Every piece, found before anything changes.
    std::array<const std::string*, kMaxJoinPieces> pieces;
    // `size` starts at the element's own length; the pieces' lengths are added once all have been
    // found, so a refusal leaves the element unchanged for the general path.
    size_t count = 0, size = element.size();
    if (addsLiteral) {
        pieces[count++] = value.text;
    } else {
        if (value.join->pieces.size() > pieces.size()) return false;
        for (const TextPiece& p : value.join->pieces) {
            const VariableRecord* r = p.variable != 0 ? FindVariable(engine, p.variable) : nullptr;
            // A variable piece must be a declared text with at least one element, and its element
            // 0 is appended; anything else leaves conversion to the general path.
            if (p.variable != 0 && (!r || r->type != kVarText || r->elementCount < 1)) return false;
            pieces[count++] = p.variable != 0 ? &r->texts[0] : &p.text;
        }
    }
    for (size_t k = 0; k < count; ++k) size += pieces[k]->size();
    // A 10-byte element with pieces of 5 and 7 bytes needs 22 bytes; a total above kTextLimit is
    // left to the general path.
    if (size > kTextLimit) return false;
    try {
        // With the full size reserved, the appends below do not reallocate the element.
        element.reserve(size);
    } catch (const std::bad_alloc&) {
        return false;  // the general path reports it
    }
    for (size_t k = 0; k < count; ++k) element += *pieces[k];
    return true;
}

}  // namespace

int LetText(Engine& engine, uint32_t v, int64_t i, uint8_t op, const ExprRef& value) {
    // Only `=` and `+=` exist for texts; any other operator reports a mismatch before the value is
    // evaluated.
    if (op != kStoreSet && op != kStoreAdd) return ScriptError(engine, kErrTypeMismatch, true);
    if (AppendInPlace(engine, v, i, op, value)) return 0;
    TextBuffer text;
    if (TextEval(engine, value.type, value.bytes, text) < 0) return -1;
    const VariableRecord* rec = FindVariable(engine, v);
    // An element outside the variable is skipped without a report, as in the number stores.
    if (!rec->validIndex(i)) return 0;
    if (op == kStoreAdd) {
        // `+=` builds the joined text in a separate buffer, then stores it through StoreText.
        TextBuffer joined;
        joined.assign(rec->texts[static_cast<size_t>(i)]);
        joined.append(text.view());
        return StoreText(engine, v, i, joined.view());
    }
    return StoreText(engine, v, i, text.view());
}

int LetStore(Engine& engine, const ExprRef& target, uint8_t op, const ExprRef& value) {
    uint32_t v = 0;
    int64_t i = 0;
    if (TargetElement(engine, target, v, i) != 0) return -1;

    // Writability is checked before the value is evaluated, so a store to a read-only system
    // variable reports without evaluating it.
    if (v < kFirstScriptVariable) {
        const SystemVariableFacts facts = SystemVariableInfo(v);
        if (!facts.writable) return ScriptError(engine, kErrReadOnly, true);
        if (facts.type == kVarText) return LetSystemText(engine, v, value);
        int64_t number;
        // Every non-text system variable receives its value as an integer, passed to the setter
        // with the target's index.
        if (IntValue(engine, value, number) != 0) return -1;
        return SetSystemInt(engine, v, i, number);
    }

    VariableRecord* rec = engine.vm.variables.find(v);
    // A number beyond the table reads as undeclared and so reports a type mismatch.
    const uint8_t type = rec ? rec->type : uint8_t{kVarUndeclared};
    // Evaluations change no variable: the record stays as it is while the value is computed.
    switch (type) {
        case kVarInt: {
            int64_t number;
            // The value is evaluated before the bounds check, so its errors are reported even when
            // the element is then skipped; with `a` holding 3, `a += 5` stores
            // ApplyIntStoreOperator(kStoreAdd, 3, 5) = 8.
            if (IntValue(engine, value, number) != 0) return -1;
            // An element outside the array is skipped.
            if (rec->validIndex(i)) {
                int64_t& element = rec->ints[static_cast<size_t>(i)];
                element = ApplyIntStoreOperator(op, element, number);
            }
            return 0;
        }
        case kVarFloat: {
            double number;
            // The value is evaluated as a floating number, then combined through the floating
            // operator table.
            if (FloatValue(engine, value, number) != 0) return -1;
            if (rec->validIndex(i)) {
                double& element = rec->floats[static_cast<size_t>(i)];
                element = ApplyFloatStoreOperator(op, element, number);
            }
            return 0;
        }
        case kVarText:
            return LetText(engine, v, i, op, value);
        default:
            return ScriptError(engine, kErrTypeMismatch, true);
    }
}

int VariableInfo(Engine& engine, const VarInfoQuery& q, int64_t& answer) {
    // Set first so every return path, including a report, leaves a defined answer.
    answer = 0;
    // No selector given means nothing to report, and the caller stores nothing.
    if (q.selector < 0) return 0;
    const VariableRecord* rec = FindVariable(engine, q.variable);
    if (!rec) return ScriptError(engine, kErrNoVariable, true);
    // DIM1 to DIM8 read dims[0] to dims[7] directly; DIM3 on a two-dimensional variable answers 0,
    // the size Commit cleared.
    if (q.selector >= kInfoDim1 && q.selector < kInfoDim1 + kMaxVariableDimensions) {
        answer = rec->dims[static_cast<size_t>(q.selector - kInfoDim1)];
        return 1;
    }
    switch (q.selector) {
        case kInfoType:
            answer = rec->type;
            return 1;
        case kInfoDimCount:
            answer = rec->dimCount;
            return 1;
        case kInfoCharWidth: {
            const std::string* text = ReadText(engine, q.variable, q.index);
            // ReadText also returns null for a non-text variable or an index out of range, so
            // those cases report the empty-text error too, naming VARINFO and its first argument.
            if (!text || text->empty())
                return ScriptError(engine, kErrEmptyText, true,
                                   {FormatArg(CommandNameFor(engine, kVarInfoCommand, "VARINFO")),
                                    FormatArg(ArgumentNameFor(engine, kVarInfoCommand, 0, "VAR"))});
            // Only the first byte decides: a Shift JIS lead byte answers 2, any other byte 1.
            answer = IsSjisLeadByte(static_cast<uint8_t>((*text)[0])) ? 2 : 1;
            return 1;
        }
        case kInfoLength: {
            // The answer counts characters with CharacterCount, not bytes; an index out of range
            // answers 0.
            if (rec->type != kVarText) return ScriptError(engine, kErrNotText, true);
            const std::string* text = ReadText(engine, q.variable, q.index);
            answer = text ? static_cast<int64_t>(CharacterCount(*text)) : 0;
            return 1;
        }
        case kInfoFind: {
            // An undeclared variable answers 0 rather than -1.
            if (rec->type != kVarInt && rec->type != kVarFloat && rec->type != kVarText)
                return 1;  // answer 0
            // From FROM up to the size of the first dimension (a plain variable has none).
            const int64_t end = std::min<int64_t>(rec->dimCount ? rec->dims[0] : 0, rec->elementCount);
            // The search is bounded by the first dimension, so a 3×4 variable searches only flat
            // elements 0 to 2, and a plain variable has nothing to search and answers -1.
            answer = -1;
            // A FROM outside 0 to end-1 answers -1 without searching.
            if (q.from < 0 || q.from >= end) return 1;
            // FINDFLOAT holds an integer, so a floating element equals it only at a whole value:
            // 2.0 can match, 2.5 never does. Searching [1, 2, 3, 2] for FINDINT 2 from 0 answers
            // 1.
            const double findFloat = static_cast<double>(q.findFloat);
            for (int64_t k = q.from; k < end; ++k) {
                const size_t at = static_cast<size_t>(k);
                const bool equal = rec->type == kVarInt     ? rec->ints[at] == q.findInt
                                   : rec->type == kVarFloat ? rec->floats[at] == findFloat
                                                            : rec->texts[at] == q.findText;
                if (equal) {
                    answer = k;
                    break;
                }
            }
            return 1;
        }
        default:
            // A selector id matching none of the cases answers 0 and nothing is stored.
            return 0;
    }
}

}  // namespace kr
