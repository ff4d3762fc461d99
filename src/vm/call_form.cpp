#include "vm/call_form.h"

#include <algorithm>

#include "engine/engine.h"
#include "vm/binding.h"
#include "vm/compiled_expression.h"
#include "vm/script_loader.h"
#include "vm/typed_runner.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr int kArgCallLabel = lang::ArgId("GOSUB", "LABEL");

bool ValidType(uint8_t type) { return type >= kExprInt && type <= kExprTextFloat; }

// A literal argument keeps its value: what IntEval and FloatEval give for it.
void CacheLiteral(const LoadedScript& script, SlotSource& s) {
    const ExprRef& ref = RecordRef(script, s.record);
    if (!ValidType(ref.type) || ref.compiledCount != 1 || ref.compiled[0].op != lang::ExprOp::PushInt64) return;
    const CompiledOp& literal = ref.compiled[0];
    s.constant = true;
    s.i = ref.type % 2 == 0 ? TruncateToInt64(literal.f) : literal.i;  // types 2 and 4: floating arithmetic
    s.f = literal.f;
}

// The slot source of record `index` (argument id `id`, declared `decl`); false when the form
// does not cover it.
bool SlotSourceOf(const LoadedScript& script, SlotIds ids, bool call, uint32_t index, const ArgumentInfo& decl,
                  SlotSource& s) {
    const ArgumentRecord& r = script.image.args[index];
    s.record = index;
    if (r.id > ids.intBase && r.id <= ids.intBase + 10) {
        if (decl.kind != 0 || decl.check != 0) return false;
        s.kind = SlotKind::Int;
        s.slot = static_cast<uint8_t>(r.id - ids.intBase);
    } else if (r.id > ids.floatBase && r.id <= ids.floatBase + 10) {
        if (decl.kind != 2) return false;
        s.kind = SlotKind::Float;
        s.slot = static_cast<uint8_t>(r.id - ids.floatBase);
    } else if (r.id > ids.textBase && r.id <= ids.textBase + 10) {
        // Calls evaluate texts in text mode 3 whatever the type byte says.
        s.textType = call ? uint8_t{kExprInt} : r.type;
        if (decl.kind != 1 || !ValidType(s.textType)) return false;
        s.kind = SlotKind::Text;
        s.slot = static_cast<uint8_t>(r.id - ids.textBase);
    } else {
        return false;
    }
    if (s.kind != SlotKind::Text) CacheLiteral(script, s);
    return true;
}

// One step per source when every source of the slot program is a short form: its operations
// (with the arithmetic already chosen) and its store.
void DecodeShortArgs(CallForm& form) {
    std::vector<ShortSlotArg> args;
    size_t start = 0;
    for (size_t k = 0; k < form.program.size(); ++k) {
        const CompiledOp& store = form.program[k];
        if (store.op != lang::ExprOp::PushInt64 || !typed::IsStore(store)) continue;
        const size_t count = k - start;
        if (!typed::IsShortForm(&form.program[start], count)) return;
        ShortSlotArg a;
        std::copy_n(form.program.begin() + static_cast<std::ptrdiff_t>(start), count, a.ops.begin());
        a.count = static_cast<uint8_t>(count);
        a.slot = static_cast<uint8_t>(store.i);
        a.store = store.intCode;
        // A literal: what the runner computes for it in the store's arithmetic.
        a.literal = count == 1 && a.ops[0].op == lang::ExprOp::PushInt64;
        a.literalInt = static_cast<typed::Typed>(a.store) == typed::Typed::StoreIntSlot ? a.ops[0].i
                                                                                         : TruncateToInt64(a.ops[0].f);
        const auto first = static_cast<typed::Typed>(a.ops[0].intCode);
        a.plainRead = count == 1 && static_cast<typed::Typed>(a.store) == typed::Typed::StoreIntSlot &&
                      (first == typed::Typed::IntScalar ||
                       (first == typed::Typed::IntRead && !a.ops[0].element &&
                        a.ops[0].source == static_cast<uint8_t>(typed::ReadSource::LoopCount)));
        a.slotToSlot = static_cast<typed::Typed>(a.ops[0].intCode) == typed::Typed::IntSlot &&
                       static_cast<typed::Typed>(a.store) == typed::Typed::StoreIntSlot;
        args.push_back(a);
        start = k + 1;
    }
    form.shortArgs = std::move(args);
}

// The form's sources as one slot program, when none is a text and each has a compiled form.
void DecodeProgram(const LoadedScript& script, CallForm& form) {
    std::vector<CompiledOp> program;
    for (int k = 0; k < form.sourceCount; ++k) {
        const SlotSource& s = form.sources[k];
        if (s.kind == SlotKind::Text ||
            !AppendSlotValue(RecordRef(script, s.record), s.kind == SlotKind::Float, s.slot, program))
            return;
    }
    if (program.size() > UINT16_MAX) return;
    form.program = std::move(program);
    DecodeShortArgs(form);
}

bool DecodeCall(const Engine& engine, const LoadedScript& script, uint32_t k, CallForm& form) {
    const ProgramImage& image = script.image;
    const uint8_t command = image.commands[k];
    const bool call = command == lang::kCmdGosub;
    if (!call && command != lang::kCmdReturn) return false;
    const auto& commands = engine.vm.declarations.commands;
    if (command >= commands.size()) return false;
    const std::vector<ArgumentInfo>& decls = commands[command].args;
    const SlotIds ids = call ? kGosubSlotIds : kReturnSlotIds;
    const uint32_t n = image.argCounts[k];
    if (n >= static_cast<uint32_t>(kArgPositions)) return false;
    std::vector<SlotSource> floats;
    bool labelSeen = false;
    for (uint32_t p = 0; p < n; ++p) {
        const uint32_t index = image.firstArg[k] + p;
        const ArgumentRecord& r = image.args[index];
        if (r.id >= decls.size()) return false;
        if (call && r.id == kArgCallLabel) {
            // A constant label: its evaluation can neither fail nor change anything. The loader
            // leaves label 0 for the call to look up; the form looks it up once, here.
            const std::string* text = ConstantRecordText(script, index);
            if (labelSeen || decls[r.id].kind == 0 || !text) return false;
            const int label = ResolvedCallLabel(r) != 0 ? ResolvedCallLabel(r) : FindLabel(engine, *text);
            if (label < 0) return false;
            labelSeen = true;
            form.label = label;
            continue;
        }
        SlotSource s;
        if (!SlotSourceOf(script, ids, call, index, decls[r.id], s)) return false;
        if (form.givenSlots & (1u << s.slot)) return false;  // a slot given twice
        form.givenSlots |= static_cast<uint16_t>(1u << s.slot);
        if (s.kind == SlotKind::Float)
            floats.push_back(s);
        else
            form.sources[form.sourceCount++] = s;
    }
    if (call && !labelSeen) return false;
    std::sort(floats.begin(), floats.end(), [](const SlotSource& a, const SlotSource& b) { return a.slot < b.slot; });
    for (const SlotSource& s : floats) form.sources[form.sourceCount++] = s;
    DecodeProgram(script, form);
    return true;
}

// A text argument into its slot; apart, so that the number paths keep a small stack frame.
[[gnu::noinline]] int FillTextSlot(Engine& engine, const LoadedScript& script, const SlotSource& s, CallSlot& slot) {
    slot.present = 1;
    if (const std::string* constant = ConstantRecordText(script, s.record)) {
        slot.text.assign(*constant);
        return 0;
    }
    TextBuffer text;
    if (TextEval(engine, s.textType, RecordRef(script, s.record).bytes, text) < 0) return -1;
    slot.text.assign(text.view());
    return 0;
}

}  // namespace

CallForms DecodeCallForms(const Engine& engine, const LoadedScript& script) {
    CallForms out;
    out.byInstruction.assign(script.image.instructionCount, -1);
    for (uint32_t k = 0; k < script.image.instructionCount; ++k) {
        CallForm form;
        if (!DecodeCall(engine, script, k, form)) continue;
        out.byInstruction[k] = static_cast<int32_t>(out.forms.size());
        out.forms.push_back(form);
    }
    return out;
}

const CallForm* CallFormAt(const LoadedScript& script, uint32_t ip) {
    if (ip >= script.calls.byInstruction.size()) return nullptr;
    const int32_t at = script.calls.byInstruction[ip];
    return at < 0 ? nullptr : &script.calls.forms[static_cast<size_t>(at)];
}

namespace {

// A short argument that is neither a literal nor a slot given a slot, into its slot; false
// when its read declines. Apart, so that the common arguments keep a small frame.
[[gnu::noinline]] bool FillShortArg(Engine& engine, const ShortSlotArg& a, CallSlots& slots) {
    const ExprRef expr{.type = 0, .bytes = {}, .compiled = a.ops.data(), .compiledCount = a.count};
    typed::Value v;
    switch (static_cast<typed::Typed>(a.store)) {
        case typed::Typed::StoreIntSlot:
            if (!typed::ShortForm<true>(engine, expr, v)) return false;
            slots.setInt(a.slot, v.i);
            return true;
        case typed::Typed::StoreIntSlotOfFloat:
            if (!typed::ShortForm<false>(engine, expr, v)) return false;
            slots.setInt(a.slot, TruncateToInt64(v.f));
            return true;
        default:
            if (!typed::ShortForm<false>(engine, expr, v)) return false;
            slots.setFloat(a.slot, v.f);
            return true;
    }
}

// The value of a plain read (ShortSlotArg::plainRead) as the typed runner reads it; false when
// the variable is declared otherwise.
[[gnu::always_inline]] inline bool PlainRead(const Engine& engine, const CompiledOp& op, int64_t& out) {
    const std::vector<VariableRecord>& records = engine.vm.variables.records;
    if (op.variable >= records.size()) return false;
    const VariableRecord& rec = records[op.variable];
    if (rec.type != kVarInt) return false;
    if (op.source == static_cast<uint8_t>(typed::ReadSource::LoopCount)) {
        out = LoopCountOf(engine.vm.exec.currentTask);
        return true;
    }
    if (rec.elementCount == 0) return false;
    out = rec.ints[0];
    return true;
}

// Each short argument's value into its slot, in order; false when a read declines (the slots
// may then be partly written).
[[gnu::always_inline]] inline bool FillShortArgs(Engine& engine, std::span<const ShortSlotArg> args,
                                                 CallSlots& slots) {
    const ScriptTask* task = engine.vm.exec.currentTask;
    const bool slotsInPlace = task && engine.vm.variables.standardSlots;
    for (const ShortSlotArg& a : args) {
        if (a.literal) {
            if (static_cast<typed::Typed>(a.store) == typed::Typed::StoreFloatSlot)
                slots.setFloat(a.slot, a.ops[0].f);
            else
                slots.setInt(a.slot, a.literalInt);
        } else if (int64_t n; a.plainRead && PlainRead(engine, a.ops[0], n)) {
            slots.setInt(a.slot, n);
        } else if (a.slotToSlot && slotsInPlace) {
            typed::Value v;
            v.i = typed::SlotInt(task->slotSet(a.ops[0].slots), a.ops[0]);
            if (a.count == 2 && !typed::ShortTail<true>(a.ops[1], v)) return false;
            slots.setInt(a.slot, v.i);
        } else if (!FillShortArg(engine, a, slots)) {
            return false;
        }
    }
    return true;
}

// The slot program by the typed runner; apart, so that the short arguments keep a small frame.
[[gnu::noinline]] bool RunSlotProgram(Engine& engine, const CallForm& form, CallSlots& slots) {
    return typed::RunSlots(engine, form.program, slots);
}

// Argument by argument, as binding and the general filling compute them.
[[gnu::noinline]] int FillBySources(Engine& engine, const LoadedScript& script, const CallForm& form,
                                    CallSlots& slots) {
    for (int k = 0; k < form.sourceCount; ++k) {
        const SlotSource& s = form.sources[k];
        switch (s.kind) {
            case SlotKind::Int: {
                int64_t v = s.i;
                if (!s.constant && IntValue(engine, RecordRef(script, s.record), v) != 0) return -1;
                slots.setInt(s.slot, v);
                break;
            }
            case SlotKind::Float: {
                double v = s.f;
                if (!s.constant) {
                    ExprRef e = RecordRef(script, s.record);
                    e.type = kExprFloat;
                    if (FloatValue(engine, e, v) != 0) return -1;
                }
                slots.setFloat(s.slot, v);
                break;
            }
            case SlotKind::Text:
                if (FillTextSlot(engine, script, s, slots.cleared(s.slot)) != 0) return -1;
                break;
        }
    }
    return 0;
}

}  // namespace

int FillSlotsFromForm(Engine& engine, const LoadedScript& script, const CallForm& form, CallSlots& slots) {
    slots.clearAllBut(form.givenSlots);
    // What a declining run wrote is written again by the sources.
    if (!form.shortArgs.empty()) {
        if (!engine.vm.loadMode && !engine.vm.eval.referenceOnly && FillShortArgs(engine, form.shortArgs, slots))
            return 0;
    } else if (!form.program.empty() && RunSlotProgram(engine, form, slots)) {
        return 0;
    }
    return FillBySources(engine, script, form, slots);
}

}  // namespace kr
