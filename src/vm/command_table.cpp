/*
 * Maps each of the 104 command numbers to the function that runs it. kSlots lists every slot that
 * has its own handler, in slot order. Besides the named handlers it uses two shared kinds:
 * BindsOnly, which only evaluates and checks arguments, and NoOpHandler. A compile-time check
 * walks kSlots against the rows of lang::kCommands, so the note each row carries agrees with what
 * is installed. FillCommandTable writes DefaultHandler into all of an engine's table and then the
 * listed handlers. CommandHandlerFor reads that table and falls back to DefaultHandler for numbers
 * out of range or empty entries.
 */
#include "vm/command_table.h"

#include <algorithm>
#include <iterator>

#include "core/errors.h"
#include "engine/engine.h"
#include "lang/commands.h"
#include "vm/binding.h"
#include "core/forbidden.h"

namespace kr {

// Handlers of the script machine's own commands.
int EndHandler(Engine&);
int GotoHandler(Engine&);
int GosubHandler(Engine&);
int ReturnHandler(Engine&);
int IfHandler(Engine&);
int ElseHandler(Engine&);
int ElseIfHandler(Engine&);
int EndIfHandler(Engine&);
int BlockBreakHandler(Engine&);
int BlockAgainHandler(Engine&);
int LoopHandler(Engine&);
int NextHandler(Engine&);
int LoopBreakHandler(Engine&);
int LoopAgainHandler(Engine&);
int LabelInfoHandler(Engine&);
int IntDimHandler(Engine&);
int FltDimHandler(Engine&);
int StrDimHandler(Engine&);
int LetHandler(Engine&);
int VarInfoHandler(Engine&);
int FrameRateHandler(Engine&);
int TaskHandler(Engine&);
int TaskEndHandler(Engine&);
int TaskInfoHandler(Engine&);
int WaitHandler(Engine&);
int LayerHandler(Engine&);
int LayerDelHandler(Engine&);
int LayerGetHandler(Engine&);
int LayerFxHandler(Engine&);
int InputSetHandler(Engine&);
int TextStyleHandler(Engine&);
int TextStyleGetHandler(Engine&);
int MsgEndHandler(Engine&);
int MsgSetHandler(Engine&);
int MsgGetHandler(Engine&);
int MsgTextHandler(Engine&);
int MsgValueHandler(Engine&);
int SoundHandler(Engine&);
int SoundDelHandler(Engine&);
int SoundGetHandler(Engine&);
int SaveDataHandler(Engine&);
int LoadDataHandler(Engine&);
int SaveDataClearHandler(Engine&);
int ErrorSwitchHandler(Engine&);
int MathHandler(Engine&);
int ScalePlaceHandler(Engine&);
int MovieGetHandler(Engine&);
int MovieHandler(Engine&);
int MovieStopHandler(Engine&);
int FlashHandler(Engine&);
int FlashCloseHandler(Engine&);
int FlashGetHandler(Engine&);
int ScriptInfoHandler(Engine&);
int TextUtilHandler(Engine&);
int ClipSetHandler(Engine&);
int ClipGetHandler(Engine&);
int TextLoadHandler(Engine&);
int TextCountHandler(Engine&);
int FileOpHandler(Engine&);
int FileInfoHandler(Engine&);
int RegReadHandler(Engine&);
int PicSetHandler(Engine&);
int PicSetCloseHandler(Engine&);
int PicSetGetHandler(Engine&);

namespace {

using lang::CommandNumber;

// Slots whose command only evaluates and checks its arguments.
template <uint8_t Slot>
int BindsOnly(Engine& engine) {
    // Slot is a template argument so each slot gets its own function with the number fixed, which
    // a plain CommandHandler pointer needs. A nonzero result from BindArguments becomes -1, ending
    // the task's slice; 0 lets the task go on.
    return BindArguments(engine, Slot) != 0 ? -1 : 0;
}

// One row of kSlots: the slot number, the handler FillCommandTable stores there, and whether that
// handler is the shared no-op.
struct Slot {
    uint8_t number;
    CommandHandler handler;
    // Set only by NoOpSlot: handler addresses cannot be compared in every constant evaluation.
    bool noOp = false;
};

// Row for a slot whose command only binds its arguments; noOp stays false.
template <uint8_t Number>
constexpr Slot BindsOnlySlot() {
    return {Number, &BindsOnly<Number>};
}
// Row for a slot that does nothing; the noOp flag is how SlotsMatchRows recognises it.
template <uint8_t Number>
constexpr Slot NoOpSlot() {
    return {Number, &NoOpHandler, true};
}

// Every implemented command in its slot. Slots not listed keep DefaultHandler: those of
// subsystems still to come (sound, text, windows, files, menus ...) and the slots that are
// empty on purpose.
constexpr Slot kSlots[] = {
    BindsOnlySlot<CommandNumber("NOP00")>(),
    {CommandNumber("LAYER"), LayerHandler},
    {CommandNumber("LAYERFX"), LayerFxHandler},
    {CommandNumber("LAYERDEL"), LayerDelHandler},
    {CommandNumber("LAYERGET"), LayerGetHandler},
    {CommandNumber("CLIPSET"), ClipSetHandler},
    {CommandNumber("CLIPGET"), ClipGetHandler},
    {CommandNumber("TEXTLOAD"), TextLoadHandler},
    {CommandNumber("TEXTCOUNT"), TextCountHandler},
    NoOpSlot<CommandNumber("NOP09")>(),
    {CommandNumber("ELSEIF"), ElseIfHandler},
    {CommandNumber("END"), EndHandler},
    {CommandNumber("ERRORSWITCH"), ErrorSwitchHandler},
    BindsOnlySlot<CommandNumber("NOP14")>(),
    {CommandNumber("FILEOP"), FileOpHandler},
    {CommandNumber("FILEINFO"), FileInfoHandler},
    {CommandNumber("FLASH"), FlashHandler},
    {CommandNumber("FLASHCLOSE"), FlashCloseHandler},
    {CommandNumber("FLASHGET"), FlashGetHandler},
    {CommandNumber("FLTDIM"), FltDimHandler},
    {CommandNumber("TEXTSTYLE"), TextStyleHandler},
    {CommandNumber("TEXTSTYLEGET"), TextStyleGetHandler},
    {CommandNumber("FRAMERATE"), FrameRateHandler},
    {CommandNumber("GOTO"), GotoHandler},
    {CommandNumber("GOSUB"), GosubHandler},
    {CommandNumber("IF"), IfHandler},
    {CommandNumber("ELSE"), ElseHandler},
    {CommandNumber("BLOCKBREAK"), BlockBreakHandler},
    {CommandNumber("BLOCKAGAIN"), BlockAgainHandler},
    {CommandNumber("ENDIF"), EndIfHandler},
    {CommandNumber("INPUTSET"), InputSetHandler},
    {CommandNumber("INTDIM"), IntDimHandler},
    NoOpSlot<CommandNumber("NOP37")>(),
    {CommandNumber("LABELINFO"), LabelInfoHandler},
    {CommandNumber("LET"), LetHandler},
    {CommandNumber("LOADDATA"), LoadDataHandler},
    {CommandNumber("LOOP"), LoopHandler},
    {CommandNumber("LOOPBREAK"), LoopBreakHandler},
    {CommandNumber("LOOPAGAIN"), LoopAgainHandler},
    {CommandNumber("NEXT"), NextHandler},
    {CommandNumber("MATH"), MathHandler},
    {CommandNumber("SCALEPLACE"), ScalePlaceHandler},
    BindsOnlySlot<CommandNumber("NOP52")>(),
    BindsOnlySlot<CommandNumber("NOP53")>(),
    BindsOnlySlot<CommandNumber("NOP54")>(),
    {CommandNumber("MOVIE"), MovieHandler},
    {CommandNumber("MOVIESTOP"), MovieStopHandler},
    {CommandNumber("MOVIEGET"), MovieGetHandler},
    BindsOnlySlot<CommandNumber("NOP59")>(),
    NoOpSlot<CommandNumber("NOP60")>(),
    {CommandNumber("REGREAD"), RegReadHandler},
    {CommandNumber("RETURN"), ReturnHandler},
    NoOpSlot<CommandNumber("NOP63")>(),
    {CommandNumber("MSGEND"), MsgEndHandler},
    NoOpSlot<CommandNumber("NOP65")>(),
    NoOpSlot<CommandNumber("NOP66")>(),
    NoOpSlot<CommandNumber("NOP67")>(),
    {CommandNumber("SAVEDATA"), SaveDataHandler},
    {CommandNumber("SAVEDATACLEAR"), SaveDataClearHandler},
    BindsOnlySlot<CommandNumber("NOP71")>(),
    {CommandNumber("SOUND"), SoundHandler},
    {CommandNumber("SOUNDDEL"), SoundDelHandler},
    {CommandNumber("SOUNDGET"), SoundGetHandler},
    {CommandNumber("STRDIM"), StrDimHandler},
    {CommandNumber("SCRIPTINFO"), ScriptInfoHandler},
    {CommandNumber("TASK"), TaskHandler},
    {CommandNumber("TASKEND"), TaskEndHandler},
    {CommandNumber("TASKINFO"), TaskInfoHandler},
    {CommandNumber("MSGSET"), MsgSetHandler},
    {CommandNumber("MSGGET"), MsgGetHandler},
    BindsOnlySlot<CommandNumber("NOP84")>(),
    {CommandNumber("TEXTUTIL"), TextUtilHandler},
    {CommandNumber("VARINFO"), VarInfoHandler},
    {CommandNumber("WAIT"), WaitHandler},
    {CommandNumber("MSGTEXT"), MsgTextHandler},
    {CommandNumber("PICSET"), PicSetHandler},
    {CommandNumber("PICSETCLOSE"), PicSetCloseHandler},
    {CommandNumber("PICSETGET"), PicSetGetHandler},
    {CommandNumber("MSGVALUE"), MsgValueHandler},
};

// Each slot once, in slot order; the slots the rows call "binds only" and "no-op" carry
// exactly those handlers, and no slot the rows leave to the default handler has another.
constexpr bool SlotsMatchRows() {
    // next walks kSlots in step with the command rows. It advances only when the current kSlots
    // row has the number being looked at, so a row placed out of order or repeated is never
    // reached, and the final check fails.
    size_t next = 0;
    for (size_t n = 0; n < std::size(lang::kCommands); ++n) {
        const std::string_view note = lang::kCommands[n].note;
        const bool listed = next < std::size(kSlots) && kSlots[next].number == n;
        // The increment sits behind the && so it happens only for a listed slot; an unlisted
        // number leaves next on the same kSlots row for the following n.
        const bool noOp = listed && kSlots[next++].noOp;
        // A row noted as default must have no entry. A no-op note must match the noOp flag in both
        // directions. A binds-only note must be listed.
        if (note == lang::kDefault && listed) return false;
        if ((note == lang::kNoOp) != noOp) return false;
        if (note == lang::kBindsOnly && !listed) return false;
    }
    // Every kSlots row must have been consumed; a row left over had a number out of order,
    // repeated, or past the last command row.
    return next == std::size(kSlots);
}
// Evaluated while compiling, so a misplaced handler stops the build rather than showing up at run
// time.
static_assert(SlotsMatchRows(), "a handler in the wrong slot, or a slot out of order");

}  // namespace

// Reported with the place of the instruction, so that the author sees which command is missing.
int DefaultHandler(Engine& engine) { return ScriptError(engine, 900050, true); }

void FillCommandTable(Engine& engine) {
    CommandTable& table = engine.vm.commandTable;
    // The fill must come first: the loop below only overwrites the listed slots, and every other
    // entry must hold DefaultHandler.
    table.fill(&DefaultHandler);
    for (const Slot& s : kSlots) table[s.number] = s.handler;
}

bool CommandImplemented(uint32_t number) {
    // Linear search over kSlots, so binds-only and no-op slots count as implemented too; no
    // engine's table is consulted.
    return std::any_of(std::begin(kSlots), std::end(kSlots), [&](const Slot& s) { return s.number == number; });
}

CommandHandler CommandHandlerFor(const Engine& engine, uint32_t number) {
    // Covers a number past the table and an entry still null, such as when FillCommandTable has
    // not run on this engine, so the caller always gets a non-null handler.
    if (number >= engine.vm.commandTable.size() || !engine.vm.commandTable[number]) return &DefaultHandler;
    return engine.vm.commandTable[number];
}

}  // namespace kr
