#include "vm/command_table.h"

#include "engine/engine.h"
#include "vm/binding.h"
#include "core/errors.h"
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

namespace {

// Slots whose command only evaluates and checks its arguments.
template <uint8_t Slot>
int BindsOnly(Engine& engine) {
    return BindArguments(engine, Slot) != 0 ? -1 : 0;
}

struct Slot {
    uint8_t number;
    CommandHandler handler;
};

// Every implemented command in its slot. Slots not listed keep DefaultHandler: those of
// subsystems still to come (sound, text, windows, files, menus ...) and the slots
// that are empty on purpose (24-27, 45, 68, 96-98, 100-103).
constexpr Slot kSlots[] = {
    {0, BindsOnly<0>},         {1, LayerHandler},         {2, LayerFxHandler},       {3, LayerDelHandler},
    {4, LayerGetHandler},      {9, NoOpHandler},          {11, ElseIfHandler},       {12, EndHandler},
    {14, BindsOnly<14>},       {20, FltDimHandler},       {23, FrameRateHandler},    {28, GotoHandler},
    {29, GosubHandler},        {30, IfHandler},           {31, ElseHandler},         {32, BlockBreakHandler},
    {33, BlockAgainHandler},   {34, EndIfHandler},        {35, InputSetHandler},     {36, IntDimHandler},
    {37, NoOpHandler},         {38, LabelInfoHandler},    {39, LetHandler},          {41, LoopHandler},
    {42, LoopBreakHandler},    {43, LoopAgainHandler},    {44, NextHandler},         {52, BindsOnly<52>},
    {53, BindsOnly<53>},       {54, BindsOnly<54>},       {59, BindsOnly<59>},       {60, NoOpHandler},
    {62, ReturnHandler},       {63, NoOpHandler},         {65, NoOpHandler},         {66, NoOpHandler},
    {67, NoOpHandler},         {71, BindsOnly<71>},       {75, StrDimHandler},       {78, TaskHandler},
    {79, TaskEndHandler},      {80, TaskInfoHandler},     {84, BindsOnly<84>},       {86, VarInfoHandler},
    {87, WaitHandler},
};

}  // namespace

int DefaultHandler(Engine& engine) { return EngineError(engine, 900050, true); }

void FillCommandTable(Engine& engine) {
    CommandTable& table = engine.vm.commandTable;
    table.fill(&DefaultHandler);
    for (const Slot& s : kSlots) table[s.number] = s.handler;
}

CommandHandler CommandHandlerFor(const Engine& engine, uint32_t number) {
    if (number >= engine.vm.commandTable.size() || !engine.vm.commandTable[number]) return &DefaultHandler;
    return engine.vm.commandTable[number];
}

}  // namespace kr
