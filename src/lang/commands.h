#pragma once
// The command slots of the script language: for each of the 104 slots its name, its
// arguments (id = position, name, value kind, range check), how its handler reads the
// instruction's argument records, and a short note. krcom writes krbin\krc.kbn from these
// rows and compiles commands against them; the engine checks programs against their record
// rules; handlers name commands and arguments through the compile-time lookups below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lang/range_checks.h"

namespace kr::lang {

inline constexpr int kCommandSlots = 104;
// Argument ids index a 100-entry presence table in the argument binder.
inline constexpr size_t kMaxArguments = 100;

// Value kinds of an argument.
enum class ArgKind : uint8_t {
    Int = 0,   // evaluated as an integer into ArgValue
    Text = 1,  // evaluated as text into ArgString
    Expr = 2,  // the expression bytes are handed over unevaluated
};

struct ArgDecl {
    std::string_view name;  // upper-case ASCII label, e.g. "FILE"
    ArgKind kind;
    uint8_t check;  // range check number (0: none, 1 to 28)
};

// How a command's handler reads the argument records of its instructions.
struct RecordRule {
    // The handler reads its records by position and never binds them, so their ids are not
    // looked up in the declarations.
    bool direct = false;
    uint8_t minimum = 0;     // fewest records the handler reads
    bool allowEmpty = true;  // no records at all is accepted as well
    // Bit p set: record p carries a jump target (an instruction index) in its length field
    // instead of an expression; such records are never evaluated.
    uint8_t targets = 0;
};

struct CommandDecl {
    std::string_view name;  // e.g. "LAYER"; unused slots keep a placeholder name
    std::span<const ArgDecl> args;  // position in this list = argument id
    // Short note for the command table listing (what the slot does, or why it is empty).
    std::string_view note;
    RecordRule records{};
};

// Notes of the slots that have no command of their own.
inline constexpr std::string_view kBindsOnly = "binds only";
inline constexpr std::string_view kNoOp = "no-op";
inline constexpr std::string_view kDefault = "default handler: not implemented";

namespace detail {

// Range checks the argument lists use.
constexpr uint8_t kAtLeast1 = RangeCheckNumber(">=1");
constexpr uint8_t k0To1 = RangeCheckNumber("0..1");
constexpr uint8_t k0To8 = RangeCheckNumber("0..8");        // text slots; the handlers also refuse slot 8
constexpr uint8_t k0To18 = RangeCheckNumber("0..18");      // blend modes
constexpr uint8_t k0To256 = RangeCheckNumber("0..256");    // opacities, levels, volumes
constexpr uint8_t k0To1024 = RangeCheckNumber("0..1024");  // input codes; the handler also refuses 1024
constexpr uint8_t k1To1024 = RangeCheckNumber("1..1024");  // save slots
constexpr uint8_t kScreenX = RangeCheckNumber("screen x");
constexpr uint8_t kScreenY = RangeCheckNumber("screen y");
constexpr uint8_t kWindowNumber = RangeCheckNumber("window number");

constexpr ArgKind kInt = ArgKind::Int;
constexpr ArgKind kText = ArgKind::Text;
constexpr ArgKind kExpr = ArgKind::Expr;
// A variable the command stores into or describes: handed over unevaluated, and evaluated
// by the command as a reference only, so that a variable of any type can be named.
constexpr ArgKind kVar = ArgKind::Expr;

// One argument as scripts name it, with its id.
struct ArgSpec {
    size_t id;
    std::string_view name;
    ArgKind kind = kInt;
    uint8_t check = 0;
};

// "PREFIX<n>" names in static storage, for numbered argument families and placeholders.
template <size_t Count>
struct NumberedNames {
    std::array<std::array<char, 16>, Count> text{};
    std::array<uint8_t, Count> length{};

    constexpr NumberedNames(std::string_view prefix, int first) {
        for (size_t i = 0; i < Count; ++i) {
            size_t n = 0;
            for (char c : prefix) text[i][n++] = c;
            char digits[8] = {};
            int d = 0;
            for (int v = first + static_cast<int>(i); v > 0 || d == 0; v /= 10)
                digits[d++] = char('0' + v % 10);
            while (d > 0) text[i][n++] = digits[--d];
            length[i] = static_cast<uint8_t>(n);
        }
    }
    constexpr std::string_view operator[](size_t i) const { return {text[i].data(), length[i]}; }
};

// Placeholder names of ids that a command leaves unused.
constexpr NumberedNames<kMaxArguments> kUnusedNames("UNUSED", 0);

void DuplicateArgumentId();  // not constexpr: calling it stops compilation

template <typename Spec>
constexpr size_t ArgCountOf(const Spec& spec) {
    size_t count = 0;
    for (const ArgSpec& a : spec) count = a.id + 1 > count ? a.id + 1 : count;
    return count;
}

// Lays the listed arguments out by id. Ids the list skips get the placeholder "UNUSED<id>"
// (integer, no check), so that position equals id and every id a program may carry lands
// on a defined entry. A repeated id does not compile.
template <const auto& Spec>
constexpr auto Expand() {
    constexpr size_t count = ArgCountOf(Spec);
    static_assert(count <= kMaxArguments, "argument ids must stay below 100");
    std::array<ArgDecl, count> out{};
    std::array<bool, count> given{};
    for (size_t i = 0; i < count; ++i) out[i] = {kUnusedNames[i], kInt, 0};
    for (const ArgSpec& a : Spec) {
        if (given[a.id]) DuplicateArgumentId();
        given[a.id] = true;
        out[a.id] = {a.name, a.kind, a.check};
    }
    return out;
}

// clang-format off
// --- Argument lists, by command -------------------------------------------------------------

constexpr ArgSpec kLayerSpec[] = {  // ids 8-11, 32 and 37 are not used
    {0, "NAME", kText},   {1, "VISIBLE"},       {2, "OPACITY", kInt, k0To256},
    {3, "X"},             {4, "Y"},             {5, "ORDER", kInt, kAtLeast1},
    {6, "WIDTH"},         {7, "HEIGHT"},        {12, "MARK"},
    {13, "CAPTURE"},      {14, "GPUX"},         {15, "GPUY"},
    {16, "GPUSCALEX"},    {17, "GPUSCALEY"},    {18, "REAL1"},
    {19, "REAL2"},        {20, "REAL3"},        {21, "SPRITEX"},
    {22, "SPRITEY"},      {23, "LEVEL", kInt, k0To256},
    {24, "TONE"},  // clamped by the handler to 0..0x1000000, for which no range check exists
    {25, "KIND"},         {26, "TAG", kText},   {27, "SHADER", kInt, k0To256},
    {28, "KEEPBUF", kInt, k0To1},               {29, "FILE", kText},
    {30, "LINK", kText},  {31, "ALPHAFROM", kText},
    {33, "MASKPROG", kInt, k0To256},            {34, "MASK", kText},
    {35, "MASKSOFT"},     {36, "BLEND", kInt, k0To18},
    {38, "USER1"},        {39, "USER2"},
};

constexpr ArgSpec kLayerFxSpec[] = {  // ids 4 and 26 are not used
    {0, "SRC", kText},  {1, "DST", kText}, {2, "DST2", kText}, {3, "DST3", kText},
    {5, "P"},           {6, "Q"},          {7, "TEXT", kText},  {8, "X0"},
    {9, "Y0"},          {10, "X1"},        {11, "Y1"},          {12, "W"},
    {13, "H"},          {14, "X0F"},       {15, "Y0F"},         {16, "X1F"},
    {17, "Y1F"},        {18, "WF"},        {19, "HF"},          {20, "NEAREST"},
    {21, "SMOOTH"},     {22, "SCALE3"},    {23, "SCALE4"},      {24, "SCALE5"},
    {25, "ROTATE"},     {27, "SATURATION"}, {28, "BALANCE"},    {29, "SEPIA"},
    {30, "DRAW"},       {31, "DRAWOPA"},   {32, "CROSSFADE"},   {33, "RULE"},
    {34, "DIFF"},       {35, "SAME"},      {36, "TRIM"},        {37, "MARGIN"},
    {38, "BRIGHT"},     {39, "MONO"},      {40, "FLIPV"},       {41, "FLIPH"},
    {42, "MOSAIC"},     {43, "BLUR"},      {44, "BLURH"},       {45, "BLURV"},
    {46, "BLUR2"},      {47, "SCATTER"},   {48, "WAVEH"},       {49, "WAVEV"},
    {50, "WAVE"},       {51, "NEGA"},      {52, "FILL"},        {53, "FILLA"},
    {54, "FILLARGB"},   {55, "SWIRL"},     {56, "FONT", kInt, k0To8},
    {57, "TEXTDRAW"},   {58, "COPYATTR"},  {59, "COPY"},        {60, "SWAP"},
    {61, "SWAPALL"},    {62, "SPRITE"},
};

constexpr ArgSpec kLayerDelSpec[] = {{0, "NAME", kText}};

constexpr ArgSpec kLayerGetSpec[] = {  // id 7 is not used
    {0, "NAME", kText}, {1, "EXIST"},      {2, "VISIBLE"},   {3, "OPACITY"}, {4, "X"},
    {5, "Y"},           {6, "ORDER"},      {8, "MASKPROG"},  {9, "MASK"},    {10, "MASKSOFT"},
    {11, "BLEND"},      {12, "WIDTH"},     {13, "HEIGHT"},   {14, "RGBAT"},  {15, "ALPHAAT"},
    {16, "ARGBAT"},     {17, "PIXEL"},     {18, "BOUNDS"},   {19, "USER1"},  {20, "USER2"},
    {21, "RESULT", kVar}, {22, "PX"},      {23, "PY"},
};

constexpr ArgSpec kClipSetSpec[] = {{0, "SET"}, {1, "STR", kText}};
constexpr ArgSpec kClipGetSpec[] = {{0, "GET"}, {1, "VAR", kVar}};
constexpr ArgSpec kTextLoadSpec[] = {{0, "FILE", kText}, {1, "VAR", kVar}};
constexpr ArgSpec kTextCountSpec[] = {{0, "FILE", kText}, {1, "COUNT"}, {2, "VAR", kVar}};

constexpr ArgSpec kMsgBoxSpec[] = {  // ids 2-8 and 12 are not used
    {0, "CAPTION", kText}, {1, "TEXT", kText},   {9, "DEFAULT", kText}, {10, "INPUT", kVar},
    {11, "RESULT", kVar},  {13, "OKCANCEL"},     {14, "YESNO"},         {15, "YESNOCANCEL"},
    {16, "INPUTBOX"},      {17, "MAXLEN"},       {18, "DEFBUTTON"},     {19, "ICON"},
    {20, "SKIP"},
};

// Condition blocks and loops carry jump targets (instruction indexes) in the length field
// of their extra records; those records are never evaluated.
constexpr ArgSpec kElseIfSpec[] = {{0, "CONDITION", kExpr}, {1, "ELSETARGET", kExpr}};
constexpr ArgSpec kEndSpec[] = {{0, "RESTART"}};

// Switch n (1 and up) is set through id n + 1; ids 0 and 1 are not used. Ids stop at 99,
// the last id the binder can address, so the highest switch a script can set is 98.
constexpr size_t kErrorSwitchCount = kMaxArguments - 2;
constexpr NumberedNames<kErrorSwitchCount> kErrorSwitchNames("SWITCH", 1);
constexpr auto MakeErrorSwitchSpec() {
    std::array<ArgSpec, kErrorSwitchCount> spec{};
    for (size_t n = 0; n < kErrorSwitchCount; ++n) spec[n] = {n + 2, kErrorSwitchNames[n]};
    return spec;
}
constexpr auto kErrorSwitchSpec = MakeErrorSwitchSpec();

constexpr ArgSpec kFileOpSpec[] = {
    {0, "FILE", kText}, {1, "COPYTO", kText}, {2, "FOLDER", kText}, {3, "MAKEFOLDER"},
    {4, "COPY"},        {5, "DELETE"},        {6, "OPEN"},          {7, "RUN"},
    {8, "PARAM", kText}, {9, "QUALITY"},      {10, "LAYER", kText}, {11, "BMP"},
    {12, "PNG"},        {13, "JPG"},
    {14, "CACHECG"},  // memory-cache groups 1..4 (no range check fits: the handler refuses others)
    {15, "CACHESOUND"},
};

constexpr ArgSpec kFileInfoSpec[] = {
    {0, "FOLDER", kText}, {1, "FILE", kText}, {2, "CG", kText}, {3, "SOUND", kText},
    {4, "EXIST"},         {5, "SIZE"},        {6, "PROGRAM"},   {7, "VAR", kVar},
};

constexpr ArgSpec kFlashSpec[] = {
    {0, "FILE", kText}, {1, "PLAY"}, {2, "X"}, {3, "Y"}, {4, "WIDTH"}, {5, "HEIGHT"}, {6, "USERVALUE"},
};

constexpr ArgSpec kFlashGetSpec[] = {
    {0, "PLAYING"}, {1, "VARIABLE"},  {2, "X"},      {3, "Y"},          {4, "WIDTH"},
    {5, "HEIGHT"},  {6, "FRAME"},     {7, "USERVALUE"}, {8, "FRAMES"},  {9, "RESULT", kVar},
};

// INTDIM, FLTDIM, STRDIM and LET evaluate both expressions themselves: the variable with
// its sizes as subscripts (or the assignment target), then the value.
constexpr ArgSpec kDeclareSpec[] = {{0, "VAR", kExpr}, {1, "VALUE", kExpr}};

constexpr ArgSpec kTextStyleSpec[] = {
    {0, "SLOT", kInt, k0To8}, {1, "FONTNO"},  {2, "FONTNAME", kText}, {3, "ANTIALIAS"},
    {4, "COLOR"},             {5, "COLOR2"},  {6, "GRADIENT"},        {7, "ROTATE"},
    {8, "BLEND"},             {9, "WIDTH"},   {10, "HEIGHT"},         {11, "BOLD"},
};

constexpr ArgSpec kTextStyleGetSpec[] = {  // id 16 is not used
    {0, "FONTNO"},     {1, "FONTNAME"},  {2, "ANTIALIAS"},   {3, "COLOR"},      {4, "COLOR2"},
    {5, "GRADIENT"},   {6, "ROTATE"},    {7, "BLEND"},       {8, "WIDTH"},      {9, "HEIGHT"},
    {10, "BOLD"},      {11, "FONTCOUNT"}, {12, "RESERVED"},  {13, "NONJAPANESE"}, {14, "TEXTW"},
    {15, "TEXTH"},     {17, "TEXT", kText}, {18, "RESULT", kVar},
};

constexpr ArgSpec kFrameRateSpec[] = {{0, "FPS", kInt, kAtLeast1}, {1, "SKIP"}};

constexpr ArgSpec kGotoSpec[] = {{0, "LABEL", kText}};

// Floating parameters and results stay unevaluated: the command evaluates them in floating
// arithmetic itself.
constexpr ArgSpec kGosubSpec[] = {
    {0, "LABEL", kText},
    {1, "INT1"},            {2, "INT2"},            {3, "INT3"},            {4, "INT4"},
    {5, "INT5"},            {6, "INT6"},            {7, "INT7"},            {8, "INT8"},
    {9, "INT9"},            {10, "INT10"},
    {11, "FLOAT1", kExpr},  {12, "FLOAT2", kExpr},  {13, "FLOAT3", kExpr},  {14, "FLOAT4", kExpr},
    {15, "FLOAT5", kExpr},  {16, "FLOAT6", kExpr},  {17, "FLOAT7", kExpr},  {18, "FLOAT8", kExpr},
    {19, "FLOAT9", kExpr},  {20, "FLOAT10", kExpr},
    {21, "TEXT1", kText},   {22, "TEXT2", kText},   {23, "TEXT3", kText},   {24, "TEXT4", kText},
    {25, "TEXT5", kText},   {26, "TEXT6", kText},   {27, "TEXT7", kText},   {28, "TEXT8", kText},
    {29, "TEXT9", kText},   {30, "TEXT10", kText},
};

constexpr ArgSpec kIfSpec[] = {
    {0, "CONDITION", kExpr}, {1, "ELSETARGET", kExpr}, {2, "ENDTARGET", kExpr},
};
constexpr ArgSpec kLevelsSpec[] = {{0, "LEVELS"}};
constexpr ArgSpec kInputSetSpec[] = {{0, "KEYBOARD"}, {1, "JOYSTICK"}, {2, "MOUSE"}};
constexpr ArgSpec kLabelInfoSpec[] = {{0, "LABEL", kText}, {1, "RESULT", kVar}, {2, "EXISTS"}};

// SAVEDATA, LOADDATA.
constexpr ArgSpec kSaveDataSpec[] = {
    {0, "FILE", kText}, {1, "NO", kInt, k1To1024}, {2, "VAR", kVar}, {3, "LAYER", kText},
};

constexpr ArgSpec kLoopSpec[] = {{0, "COUNT", kExpr}, {1, "NEXTTARGET", kExpr}};

constexpr ArgSpec kMathSpec[] = {
    {0, "RESULT", kVar}, {1, "A", kExpr},  {2, "B", kExpr},   {3, "TEXT", kText}, {4, "SIN"},
    {5, "ASIN"},         {6, "SINH"},      {7, "COS"},        {8, "ACOS"},        {9, "COSH"},
    {10, "TAN"},         {11, "ATAN"},     {12, "ATAN2"},     {13, "TANH"},       {14, "SQRT"},
    {15, "ABS"},         {16, "EXP"},      {17, "LOG"},       {18, "LOG10"},      {19, "POW"},
    {20, "RANDOM"},      {21, "CRC"},
};

constexpr ArgSpec kScalePlaceSpec[] = {{0, "INTS", kVar}, {1, "FLOATS", kVar}};

constexpr ArgSpec kMenuItemSpec[] = {
    {0, "ITEM", kText}, {1, "CAPTION", kText}, {2, "ORDER", kInt, kAtLeast1}, {3, "SHOWN"},
    {4, "ENABLED"},     {5, "CHECKED"},        {6, "ID"},
};
constexpr ArgSpec kPopupMenuSpec[] = {{0, "ITEM", kText}, {1, "SHOW"}};
constexpr ArgSpec kMenuItemDelSpec[] = {{0, "ITEM", kText}};
constexpr ArgSpec kMenuItemGetSpec[] = {
    {0, "RESULT", kVar}, {1, "ITEM", kText}, {2, "CAPTION"}, {3, "EXISTS"}, {4, "ORDER"},
    {5, "SHOWN"},        {6, "ENABLED"},     {7, "CHECKED"}, {8, "ID"},
};

constexpr ArgSpec kCursorSpec[] = {
    {0, "MODE"},  {1, "DELAY"},  {2, "MOVESHOW"}, {3, "BUTTONSHOW"}, {4, "WHEELSHOW"},
    {5, "X", kInt, kScreenX},    {6, "Y", kInt, kScreenY},         {7, "SYSCURSOR"},
    {8, "HOTX"},  {9, "HOTY"},   {10, "LAYER", kText},
};

constexpr ArgSpec kMovieSpec[] = {
    {0, "FILE", kText}, {1, "PLAY"},  {2, "X"}, {3, "Y"}, {4, "WIDTH"}, {5, "HEIGHT"},
    {6, "VOLUME", kInt, k0To256},
};
constexpr ArgSpec kMovieGetSpec[] = {
    {0, "PLAYING"}, {1, "X"}, {2, "Y"}, {3, "WIDTH"}, {4, "HEIGHT"}, {5, "VOLUME"}, {6, "RESULT", kVar},
};

constexpr ArgSpec kRegReadSpec[] = {{0, "KEY", kText}, {1, "VALUE", kText}, {2, "VAR", kVar}};

constexpr ArgSpec kReturnSpec[] = {
    {0, "INT1"},            {1, "INT2"},            {2, "INT3"},            {3, "INT4"},
    {4, "INT5"},            {5, "INT6"},            {6, "INT7"},            {7, "INT8"},
    {8, "INT9"},            {9, "INT10"},
    {10, "FLOAT1", kExpr},  {11, "FLOAT2", kExpr},  {12, "FLOAT3", kExpr},  {13, "FLOAT4", kExpr},
    {14, "FLOAT5", kExpr},  {15, "FLOAT6", kExpr},  {16, "FLOAT7", kExpr},  {17, "FLOAT8", kExpr},
    {18, "FLOAT9", kExpr},  {19, "FLOAT10", kExpr},
    {20, "TEXT1", kText},   {21, "TEXT2", kText},   {22, "TEXT3", kText},   {23, "TEXT4", kText},
    {24, "TEXT5", kText},   {25, "TEXT6", kText},   {26, "TEXT7", kText},   {27, "TEXT8", kText},
    {28, "TEXT9", kText},   {29, "TEXT10", kText},
};

constexpr ArgSpec kSoundSpec[] = {
    {0, "NAME", kText}, {1, "ENABLE"},  {2, "FILE", kText}, {3, "PLAY"},      {4, "PAUSE"},
    {5, "FADE"},        {6, "START"},   {7, "LOOPSTART"},   {8, "END"},       {9, "LOOP"},
    {10, "VOLUME", kInt, k0To256},      {11, "PAN"},        {12, "FREQ"},     {13, "MARK"},
};
constexpr ArgSpec kSoundDelSpec[] = {{0, "NAME", kText}};
constexpr ArgSpec kSoundGetSpec[] = {
    {0, "NAME", kText}, {1, "LOADED"},    {2, "ENABLE"},   {3, "PLAYING"},    {4, "PAUSE"},
    {5, "VOLUME"},      {6, "PAN"},       {7, "FREQ"},     {8, "FILE"},       {9, "FORMAT"},
    {10, "START"},      {11, "LOOPSTART"}, {12, "END"},    {13, "LOOP"},      {14, "LOOPCOUNT"},
    {15, "POSITION"},   {16, "LENGTH"},   {17, "CHANNELS"}, {18, "BITS"},     {19, "RATE"},
    {20, "LEVEL"},      {21, "LEVEL2"},   {22, "RESULT", kVar},
};

constexpr ArgSpec kSystemSetSpec[] = {
    {0, "SAVERBLOCK"},  {1, "BACKGROUND", kInt, k0To1}, {2, "SCREENWIDTH"}, {3, "SCREENHEIGHT"},
    {4, "TIMERRUN1"},   {5, "TIMERRUN2"},  {6, "TIMERRUN3"},  {7, "TIMERRUN4"},
};

constexpr ArgSpec kScriptInfoSpec[] = {
    {0, "NAME"}, {1, "COUNT"}, {2, "VALUE"}, {3, "INDEX"}, {4, "RESULT", kVar},
};

constexpr ArgSpec kTaskSpec[] = {  // ids 24-33 and 36 are not used
    {0, "NAME", kText}, {1, "RUN1"},   {2, "RUN2"},    {3, "ORDER", kInt, kAtLeast1},
    {4, "INT1"},        {5, "INT2"},   {6, "INT3"},    {7, "INT4"},    {8, "INT5"},
    {9, "INT6"},        {10, "INT7"},  {11, "INT8"},   {12, "INT9"},   {13, "INT10"},
    // Floating start parameters are bound as integers and converted by the command.
    {14, "FLOAT1"},     {15, "FLOAT2"}, {16, "FLOAT3"}, {17, "FLOAT4"}, {18, "FLOAT5"},
    {19, "FLOAT6"},     {20, "FLOAT7"}, {21, "FLOAT8"}, {22, "FLOAT9"}, {23, "FLOAT10"},
    {34, "LABEL", kText}, {35, "STATE", kText}, {37, "NOW"},
};
constexpr ArgSpec kTaskEndSpec[] = {{0, "NAME", kText}};
constexpr ArgSpec kTaskInfoSpec[] = {  // ids 14 and 15 are not used
    {0, "NAME", kText}, {1, "RESULT", kVar}, {2, "EXISTS"},     {3, "RUN1"},       {4, "RUN2"},
    {5, "ORDER"},       {6, "FILE"},         {7, "SCRIPT"},     {8, "LINE"},       {9, "BASEFILE"},
    {10, "BASESCRIPT"}, {11, "BASELINE"},    {12, "MSGPOS1"},   {13, "MSGPOS2"},   {16, "CONDDEPTH"},
    {17, "CALLDEPTH"},  {18, "LOOPDEPTH"},   {19, "STATE"},
};

constexpr ArgSpec kMsgSetSpec[] = {
    {0, "LAYER", kText},              {1, "MODE"},
    {2, "KEY1", kInt, k0To1024},      {3, "KEY2", kInt, k0To1024},
    {4, "KEY3", kInt, k0To1024},      {5, "KEY4", kInt, k0To1024},
    {6, "SKIPKEY1", kInt, k0To1024},  {7, "SKIPKEY2", kInt, k0To1024},
    {8, "SKIPKEY3", kInt, k0To1024},  {9, "SKIPKEY4", kInt, k0To1024},
    {10, "SPEED"},     {11, "NEWLINE"},     {12, "NEWPAGE"},     {13, "NEWLINE2"},  {14, "NEWPAGE2"},
    {15, "CLICKWAIT"}, {16, "CLEAR"},       {17, "AUTONEWLINE"}, {18, "AUTONEWPAGE"}, {19, "AUTOWAIT"},
};
constexpr ArgSpec kMsgGetSpec[] = {  // id 0 is not used
    {1, "MODE"},        {2, "X"},           {3, "Y"},        {4, "WAITING"},
    {5, "AUTONEWLINE"}, {6, "AUTONEWPAGE"}, {7, "AUTOWAIT"}, {8, "RESULT", kVar},
};

constexpr ArgSpec kTraySpec[] = {{0, "SHOW"}, {1, "TIP", kText}, {2, "ICON", kText}, {3, "MENU", kText}};

constexpr ArgSpec kTextUtilSpec[] = {
    {0, "SRC", kVar}, {1, "DST", kVar}, {2, "REMOVE"},   {3, "SUBSTR"},   {4, "START"},
    {5, "COUNT"},     {6, "CONVERT"},   {7, "UPPER"},    {8, "MBUPPER"},  {9, "LOWER"},
    {10, "MBLOWER"},  {11, "TOWIDE"},   {12, "TONARROW"}, {13, "RESIZE"}, {14, "INSERT"},
    {15, "DELETE"},
};

constexpr ArgSpec kVarInfoSpec[] = {
    {0, "VAR", kVar},     {1, "RESULT", kVar},  {2, "TYPE"},      {3, "CHARWIDTH"},  {4, "DIMCOUNT"},
    {5, "DIM1"},          {6, "DIM2"},          {7, "DIM3"},      {8, "DIM4"},       {9, "DIM5"},
    {10, "DIM6"},         {11, "DIM7"},         {12, "DIM8"},     {13, "LENGTH"},    {14, "FIND"},
    {15, "FINDINT"},      {16, "FINDFLOAT"},    {17, "FINDTEXT", kText},             {18, "FROM"},
};

constexpr ArgSpec kWaitSpec[] = {{0, "FRAMES"}, {1, "TIME"}};

constexpr ArgSpec kWindowSpec[] = {
    {0, "WINDOWNO", kInt, kWindowNumber}, {1, "TITLE", kText}, {2, "ALPHA"},      {3, "SHOW"},
    {4, "X"},            {5, "Y"},           {6, "ZORDER"},      {7, "WIDTH"},      {8, "HEIGHT"},
    {9, "FITWIDTH"},     {10, "FITHEIGHT"},  {11, "FOREGROUND"}, {12, "MAXBOX"},
    {13, "FULLSCREEN", kInt, k0To1},         {14, "MINIMIZE"},   {15, "MAXIMIZE"},  {16, "ALLOWMAX"},
    {17, "ALLOWMIN"},    {18, "CLOSEMODE"},  {19, "FLASHCOUNT"}, {20, "FLASHTIME"}, {21, "ROOT", kText},
    {22, "MENU", kText}, {23, "SHAPE", kText}, {24, "DRAGLAYER", kText},           {25, "SIZEBORDER"},
};
constexpr ArgSpec kWindowHideSpec[] = {{0, "WINDOWNO", kInt, kWindowNumber}};
constexpr ArgSpec kWindowGetSpec[] = {  // id 9 is not used
    {0, "WINDOWNO", kInt, kWindowNumber}, {1, "RESULT", kVar}, {2, "EXISTS"},   {3, "ALPHA"},
    {4, "SHOW"},           {5, "ACTIVE"},       {6, "TITLE"},        {7, "X"},          {8, "Y"},
    {10, "WIDTH"},         {11, "HEIGHT"},      {12, "CLIENTWIDTH"}, {13, "CLIENTHEIGHT"},
    {14, "MONITOR"},       {15, "FULLSCREEN"},  {16, "MAXIMIZE"},    {17, "MINIMIZE"},
};

constexpr ArgSpec kMsgTextSpec[] = {{0, "TEXT", kText}};
constexpr ArgSpec kPicSetSpec[] = {{0, "LAYER", kText}, {1, "FILE", kText}, {2, "INDEX"}};
constexpr ArgSpec kPicSetGetSpec[] = {
    {0, "RESULT", kVar}, {1, "COUNT"}, {2, "INFO1"}, {3, "INFO2"}, {4, "INFO3"},
};
// The value is formatted by its own type (integer, real or text), so the command
// evaluates it itself.
constexpr ArgSpec kMsgValueSpec[] = {{0, "VALUE", kExpr}};

constexpr ArgSpec kDevCommentSpec[] = {  // ids 2-21 are not used
    {0, "MODE"}, {1, "RESULT", kVar}, {22, "TEXT", kText},
};

constexpr auto kLayerArgs = Expand<kLayerSpec>();
constexpr auto kLayerFxArgs = Expand<kLayerFxSpec>();
constexpr auto kLayerDelArgs = Expand<kLayerDelSpec>();
constexpr auto kLayerGetArgs = Expand<kLayerGetSpec>();
constexpr auto kClipSetArgs = Expand<kClipSetSpec>();
constexpr auto kClipGetArgs = Expand<kClipGetSpec>();
constexpr auto kTextLoadArgs = Expand<kTextLoadSpec>();
constexpr auto kTextCountArgs = Expand<kTextCountSpec>();
constexpr auto kMsgBoxArgs = Expand<kMsgBoxSpec>();
constexpr auto kElseIfArgs = Expand<kElseIfSpec>();
constexpr auto kEndArgs = Expand<kEndSpec>();
constexpr auto kErrorSwitchArgs = Expand<kErrorSwitchSpec>();
constexpr auto kFileOpArgs = Expand<kFileOpSpec>();
constexpr auto kFileInfoArgs = Expand<kFileInfoSpec>();
constexpr auto kFlashArgs = Expand<kFlashSpec>();
constexpr auto kFlashGetArgs = Expand<kFlashGetSpec>();
constexpr auto kDeclareArgs = Expand<kDeclareSpec>();
constexpr auto kTextStyleArgs = Expand<kTextStyleSpec>();
constexpr auto kTextStyleGetArgs = Expand<kTextStyleGetSpec>();
constexpr auto kFrameRateArgs = Expand<kFrameRateSpec>();
constexpr auto kGotoArgs = Expand<kGotoSpec>();
constexpr auto kGosubArgs = Expand<kGosubSpec>();
constexpr auto kIfArgs = Expand<kIfSpec>();
constexpr auto kLevelsArgs = Expand<kLevelsSpec>();
constexpr auto kInputSetArgs = Expand<kInputSetSpec>();
constexpr auto kLabelInfoArgs = Expand<kLabelInfoSpec>();
constexpr auto kSaveDataArgs = Expand<kSaveDataSpec>();
constexpr auto kLoopArgs = Expand<kLoopSpec>();
constexpr auto kMathArgs = Expand<kMathSpec>();
constexpr auto kScalePlaceArgs = Expand<kScalePlaceSpec>();
constexpr auto kMenuItemArgs = Expand<kMenuItemSpec>();
constexpr auto kPopupMenuArgs = Expand<kPopupMenuSpec>();
constexpr auto kMenuItemDelArgs = Expand<kMenuItemDelSpec>();
constexpr auto kMenuItemGetArgs = Expand<kMenuItemGetSpec>();
constexpr auto kCursorArgs = Expand<kCursorSpec>();
constexpr auto kMovieArgs = Expand<kMovieSpec>();
constexpr auto kMovieGetArgs = Expand<kMovieGetSpec>();
constexpr auto kRegReadArgs = Expand<kRegReadSpec>();
constexpr auto kReturnArgs = Expand<kReturnSpec>();
constexpr auto kSoundArgs = Expand<kSoundSpec>();
constexpr auto kSoundDelArgs = Expand<kSoundDelSpec>();
constexpr auto kSoundGetArgs = Expand<kSoundGetSpec>();
constexpr auto kSystemSetArgs = Expand<kSystemSetSpec>();
constexpr auto kScriptInfoArgs = Expand<kScriptInfoSpec>();
constexpr auto kTaskArgs = Expand<kTaskSpec>();
constexpr auto kTaskEndArgs = Expand<kTaskEndSpec>();
constexpr auto kTaskInfoArgs = Expand<kTaskInfoSpec>();
constexpr auto kMsgSetArgs = Expand<kMsgSetSpec>();
constexpr auto kMsgGetArgs = Expand<kMsgGetSpec>();
constexpr auto kTrayArgs = Expand<kTraySpec>();
constexpr auto kTextUtilArgs = Expand<kTextUtilSpec>();
constexpr auto kVarInfoArgs = Expand<kVarInfoSpec>();
constexpr auto kWaitArgs = Expand<kWaitSpec>();
constexpr auto kWindowArgs = Expand<kWindowSpec>();
constexpr auto kWindowHideArgs = Expand<kWindowHideSpec>();
constexpr auto kWindowGetArgs = Expand<kWindowGetSpec>();
constexpr auto kMsgTextArgs = Expand<kMsgTextSpec>();
constexpr auto kPicSetArgs = Expand<kPicSetSpec>();
constexpr auto kPicSetGetArgs = Expand<kPicSetGetSpec>();
constexpr auto kMsgValueArgs = Expand<kMsgValueSpec>();
constexpr auto kDevCommentArgs = Expand<kDevCommentSpec>();


constexpr std::span<const ArgDecl> kNone{};

// --- The table: one row per slot, in slot order --------------------------------------------

constexpr CommandDecl kCommands[] = {
    /*   0 */ {"NOP00", kNone, kBindsOnly},
    /*   1 */ {"LAYER", kLayerArgs, "creates a layer or changes its attributes, optionally loading a picture"},
    /*   2 */ {"LAYERFX", kLayerFxArgs, "one picture operation from a source layer into up to three layers"},
    /*   3 */ {"LAYERDEL", kLayerDelArgs, "deletes a layer"},
    /*   4 */ {"LAYERGET", kLayerGetArgs, "reads one property of a layer into a variable"},
    /*   5 */ {"CLIPSET", kClipSetArgs, "puts text on the clipboard"},
    /*   6 */ {"CLIPGET", kClipGetArgs, "reads clipboard text into a string variable"},
    /*   7 */ {"TEXTLOAD", kTextLoadArgs, "reads a comma-separated text file into a string array"},
    /*   8 */ {"TEXTCOUNT", kTextCountArgs, "counts the fields of a comma-separated text file"},
    /*   9 */ {"NOP09", kNone, kNoOp},
    /*  10 */ {"MSGBOX", kMsgBoxArgs, "message box with buttons, or the input box"},
    /*  11 */ {"ELSEIF", kElseIfArgs, "tests a further condition of an open condition block",
              {.direct = true, .minimum = 2, .allowEmpty = true, .targets = 0b010}},
    /*  12 */ {"END", kEndArgs, "ends the game, optionally restarting it"},
    /*  13 */ {"ERRORSWITCH", kErrorSwitchArgs, "sets the error-report switches"},
    /*  14 */ {"NOP14", kNone, kBindsOnly},
    /*  15 */ {"FILEOP", kFileOpArgs, "memory cache, layer picture saving, files and folders, programs"},
    /*  16 */ {"FILEINFO", kFileInfoArgs, "existence, size or associated program of a file or folder"},
    /*  17 */ {"FLASH", kFlashArgs, "opens and plays a Flash movie in a child window"},
    /*  18 */ {"FLASHCLOSE", kNone, "closes the Flash movie window"},
    /*  19 */ {"FLASHGET", kFlashGetArgs, "reads a Flash player property into a variable"},
    /*  20 */ {"FLTDIM", kDeclareArgs, "declares a floating-point variable or array"},
    /*  21 */ {"TEXTSTYLE", kTextStyleArgs, "sets the fields of a text slot"},
    /*  22 */ {"TEXTSTYLEGET", kTextStyleGetArgs, "reads a text setting, face name or count, or a measure"},
    /*  23 */ {"FRAMERATE", kFrameRateArgs, "sets the frame rate and frame skipping"},
    /*  24 */ {"UNUSED24", kNone, kDefault},
    /*  25 */ {"UNUSED25", kNone, kDefault},
    /*  26 */ {"UNUSED26", kNone, kDefault},
    /*  27 */ {"UNUSED27", kNone, kDefault},
    /*  28 */ {"GOTO", kGotoArgs, "jumps to a label (not bound: reads its record itself)",
              {.direct = true, .minimum = 1, .allowEmpty = false}},
    /*  29 */ {"GOSUB", kGosubArgs, "calls a label with parameters"},
    /*  30 */ {"IF", kIfArgs, "opens a condition block (not bound: reads its records itself)",
              {.direct = true, .minimum = 3, .allowEmpty = false, .targets = 0b110}},
    /*  31 */ {"ELSE", kNone, "leaves the true branch for the block end",
              {.direct = true}},
    /*  32 */ {"BLOCKBREAK", kLevelsArgs, "leaves n condition blocks"},
    /*  33 */ {"BLOCKAGAIN", kLevelsArgs, "returns to the opening of the n-th condition block"},
    /*  34 */ {"ENDIF", kNone, "closes a condition block",
              {.direct = true}},
    /*  35 */ {"INPUTSET", kInputSetArgs, "keyboard, joystick and mouse input switches"},
    /*  36 */ {"INTDIM", kDeclareArgs, "declares an integer variable or array"},
    /*  37 */ {"NOP37", kNone, kNoOp},
    /*  38 */ {"LABELINFO", kLabelInfoArgs, "tells whether a label exists"},
    /*  39 */ {"LET", kDeclareArgs, "assignment with an operator (not bound: evaluates its records itself)",
              {.direct = true, .minimum = 2, .allowEmpty = false}},
    /*  40 */ {"LOADDATA", kSaveDataArgs, "reads one record of a save file into a variable or a layer"},
    /*  41 */ {"LOOP", kLoopArgs, "starts a counted loop",
              {.minimum = 2, .allowEmpty = false, .targets = 0b010}},
    /*  42 */ {"LOOPBREAK", kLevelsArgs, "leaves n loops"},
    /*  43 */ {"LOOPAGAIN", kLevelsArgs, "goes on with the next pass of the n-th loop"},
    /*  44 */ {"NEXT", kNone, "ends a loop body",
              {.direct = true}},
    /*  45 */ {"UNUSED45", kNone, kDefault},
    /*  46 */ {"MATH", kMathArgs, "mathematical functions, random integer, CRC-32"},
    /*  47 */ {"SCALEPLACE", kScalePlaceArgs, "fixed placement computation over two arrays"},
    /*  48 */ {"MENUITEM", kMenuItemArgs, "creates or changes a menu item definition"},
    /*  49 */ {"POPUPMENU", kPopupMenuArgs, "shows a popup menu built from a menu definition"},
    /*  50 */ {"MENUITEMDEL", kMenuItemDelArgs, "deletes a menu item definition with its sub-items"},
    /*  51 */ {"MENUITEMGET", kMenuItemGetArgs, "reads a menu item property into a variable"},
    /*  52 */ {"NOP52", kNone, kBindsOnly},
    /*  53 */ {"NOP53", kNone, kBindsOnly},
    /*  54 */ {"NOP54", kNone, kBindsOnly},
    /*  55 */ {"CURSOR", kCursorArgs, "cursor visibility, auto-hide, position and shape"},
    /*  56 */ {"MOVIE", kMovieArgs, "movie rectangle and volume, plays or stops a movie file"},
    /*  57 */ {"MOVIESTOP", kNone, "stops and closes the movie"},
    /*  58 */ {"MOVIEGET", kMovieGetArgs, "reads the movie state"},
    /*  59 */ {"NOP59", kNone, kBindsOnly},
    /*  60 */ {"NOP60", kNone, kNoOp},
    /*  61 */ {"REGREAD", kRegReadArgs, "reads a registry value into a string variable"},
    /*  62 */ {"RETURN", kReturnArgs, "returns from a call with results"},
    /*  63 */ {"NOP63", kNone, kNoOp},
    /*  64 */ {"MSGEND", kNone, "ends the message and makes the task wait until it is done"},
    /*  65 */ {"NOP65", kNone, kNoOp},
    /*  66 */ {"NOP66", kNone, kNoOp},
    /*  67 */ {"NOP67", kNone, kNoOp},
    /*  68 */ {"UNUSED68", kNone, kDefault},
    /*  69 */ {"SAVEDATA", kSaveDataArgs, "stores into a pending save slot, writes pending slots to a file"},
    /*  70 */ {"SAVEDATACLEAR", kNone, "empties all pending save slots"},
    /*  71 */ {"NOP71", kNone, kBindsOnly},
    /*  72 */ {"SOUND", kSoundArgs, "creates, loads, configures, plays, stops or pauses a sound"},
    /*  73 */ {"SOUNDDEL", kSoundDelArgs, "deletes a sound object or a whole group"},
    /*  74 */ {"SOUNDGET", kSoundGetArgs, "reads one property of a sound object into a variable"},
    /*  75 */ {"STRDIM", kDeclareArgs, "declares a text variable or array"},
    /*  76 */ {"SYSTEMSET", kSystemSetArgs, "screen-saver block, background running, screen size, timers"},
    /*  77 */ {"SCRIPTINFO", kScriptInfoArgs, "script list count, per-entry value, source file name"},
    /*  78 */ {"TASK", kTaskArgs, "creates, starts, re-keys or restores a task"},
    /*  79 */ {"TASKEND", kTaskEndArgs, "ends a task"},
    /*  80 */ {"TASKINFO", kTaskInfoArgs, "reads a fact of a task into a variable"},
    /*  81 */ {"MSGSET", kMsgSetArgs, "message text settings"},
    /*  82 */ {"MSGGET", kMsgGetArgs, "reads a message text setting into a variable"},
    /*  83 */ {"TRAY", kTrayArgs, "notification icon and its menu"},
    /*  84 */ {"NOP84", kNone, kBindsOnly},
    /*  85 */ {"TEXTUTIL", kTextUtilArgs, "text conversion and editing, array resizing, insertion, deletion"},
    /*  86 */ {"VARINFO", kVarInfoArgs, "variable information"},
    /*  87 */ {"WAIT", kWaitArgs, "waits a number of frames or milliseconds"},
    /*  88 */ {"WINDOW", kWindowArgs, "creates and configures windows 0 to 3"},
    /*  89 */ {"WINDOWHIDE", kWindowHideArgs, "hides a sub-window"},
    /*  90 */ {"WINDOWGET", kWindowGetArgs, "reads a window property into a variable"},
    /*  91 */ {"MSGTEXT", kMsgTextArgs, "appends literal text to the message"},
    /*  92 */ {"PICSET", kPicSetArgs, "opens a picture set and draws one of its pictures into a layer"},
    /*  93 */ {"PICSETCLOSE", kNone, "closes the open picture set"},
    /*  94 */ {"PICSETGET", kPicSetGetArgs, "reads a header value of the open picture set"},
    /*  95 */ {"MSGVALUE", kMsgValueArgs, "appends an expression's value as text to the message"},
    /*  96 */ {"UNUSED96", kNone, kDefault},
    /*  97 */ {"UNUSED97", kNone, kDefault},
    /*  98 */ {"UNUSED98", kNone, kDefault},
    /*  99 */ {"DEVCOMMENT", kDevCommentArgs, "comment dialog of the developer tools"},
    /* 100 */ {"UNUSED100", kNone, kDefault},
    /* 101 */ {"UNUSED101", kNone, kDefault},
    /* 102 */ {"UNUSED102", kNone, kDefault},
    /* 103 */ {"UNUSED103", kNone, kDefault},
};

// clang-format on

}  // namespace detail

using detail::kCommands;

constexpr bool CommandTableConsistent() {
    for (size_t c = 0; c < std::size(kCommands); ++c) {
        const CommandDecl& d = kCommands[c];
        if (d.name.empty() || d.note.empty() || d.args.size() > kMaxArguments) return false;
        for (size_t j = 0; j < c; ++j)
            if (kCommands[j].name == d.name) return false;
        for (const ArgDecl& a : d.args) {
            if (a.name.empty() || a.kind > ArgKind::Expr || a.check > kLastRangeCheck) return false;
            // Range checks test integer values only.
            if (a.check != 0 && a.kind != ArgKind::Int) return false;
        }
        // Jump-target records lie within the records the handler reads.
        if (d.records.targets >> d.records.minimum) return false;
    }
    return true;
}
static_assert(std::size(kCommands) == kCommandSlots, "one row per command slot");
static_assert(CommandTableConsistent(), "command rows unnamed, named twice or with invalid arguments");

// All 104 slots, in slot order.
std::span<const CommandDecl> CommandDeclarations();

void UnknownCommandName();   // not constexpr: a lookup that calls it does not compile
void UnknownArgumentName();  // likewise

// The slot of the command named `name`, at compile time.
consteval uint8_t CommandNumber(std::string_view name) {
    for (size_t c = 0; c < std::size(kCommands); ++c)
        if (kCommands[c].name == name) return static_cast<uint8_t>(c);
    UnknownCommandName();
    return 0;
}

// The id of argument `arg` of command `command`, at compile time.
consteval int ArgId(std::string_view command, std::string_view arg) {
    const auto args = kCommands[CommandNumber(command)].args;
    for (size_t id = 0; id < args.size(); ++id)
        if (args[id].name == arg) return static_cast<int>(id);
    UnknownArgumentName();
    return 0;
}

// The number of argument ids of command `command` (its highest id + 1), at compile time.
consteval int ArgCount(std::string_view command) {
    return static_cast<int>(kCommands[CommandNumber(command)].args.size());
}

// The record rule of slot `command`; the default rule beyond the table.
constexpr RecordRule RecordsOf(uint8_t command) {
    return command < std::size(kCommands) ? kCommands[command].records : RecordRule{};
}

// True when record `position` (0-based) of an instruction of `command` holds an instruction
// index in its length field instead of an expression.
constexpr bool IsTargetRecord(uint8_t command, size_t position) {
    return position < 8 && ((RecordsOf(command).targets >> position) & 1) != 0;
}

// Commands that the loader, the control flow, the compiler and the handlers name.
inline constexpr uint8_t kCmdLayer = CommandNumber("LAYER");
inline constexpr uint8_t kCmdLayerFx = CommandNumber("LAYERFX");
inline constexpr uint8_t kCmdLayerDel = CommandNumber("LAYERDEL");
inline constexpr uint8_t kCmdLayerGet = CommandNumber("LAYERGET");
inline constexpr uint8_t kCmdElseIf = CommandNumber("ELSEIF");
inline constexpr uint8_t kCmdEnd = CommandNumber("END");
inline constexpr uint8_t kCmdFltDim = CommandNumber("FLTDIM");
inline constexpr uint8_t kCmdFrameRate = CommandNumber("FRAMERATE");
inline constexpr uint8_t kCmdGoto = CommandNumber("GOTO");
inline constexpr uint8_t kCmdGosub = CommandNumber("GOSUB");
inline constexpr uint8_t kCmdIf = CommandNumber("IF");
inline constexpr uint8_t kCmdElse = CommandNumber("ELSE");
inline constexpr uint8_t kCmdBlockBreak = CommandNumber("BLOCKBREAK");
inline constexpr uint8_t kCmdBlockAgain = CommandNumber("BLOCKAGAIN");
inline constexpr uint8_t kCmdEndIf = CommandNumber("ENDIF");
inline constexpr uint8_t kCmdInputSet = CommandNumber("INPUTSET");
inline constexpr uint8_t kCmdIntDim = CommandNumber("INTDIM");
inline constexpr uint8_t kCmdLabelInfo = CommandNumber("LABELINFO");
inline constexpr uint8_t kCmdLet = CommandNumber("LET");
inline constexpr uint8_t kCmdLoop = CommandNumber("LOOP");
inline constexpr uint8_t kCmdLoopBreak = CommandNumber("LOOPBREAK");
inline constexpr uint8_t kCmdLoopAgain = CommandNumber("LOOPAGAIN");
inline constexpr uint8_t kCmdNext = CommandNumber("NEXT");
inline constexpr uint8_t kCmdReturn = CommandNumber("RETURN");
inline constexpr uint8_t kCmdMsgEnd = CommandNumber("MSGEND");
inline constexpr uint8_t kCmdStrDim = CommandNumber("STRDIM");
inline constexpr uint8_t kCmdTask = CommandNumber("TASK");
inline constexpr uint8_t kCmdTaskEnd = CommandNumber("TASKEND");
inline constexpr uint8_t kCmdTaskInfo = CommandNumber("TASKINFO");
inline constexpr uint8_t kCmdVarInfo = CommandNumber("VARINFO");
inline constexpr uint8_t kCmdWait = CommandNumber("WAIT");
inline constexpr uint8_t kCmdMsgText = CommandNumber("MSGTEXT");
inline constexpr uint8_t kCmdMsgValue = CommandNumber("MSGVALUE");

}  // namespace kr::lang
