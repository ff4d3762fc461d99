/*
 * Parses the compiled data files from byte spans into tables, checking counts against the bytes
 * left before allocating and checking indexes against the tables they point into. Each parser
 * fills out only on success and returns an empty FormatError then, or an error code with a detail
 * text otherwise. Program sections are unmasked in place by XOR with a four-byte key taken from
 * the CRC of a key text. TokenReader walks expression tokens. Script names, expression bytes and
 * initial texts are views into the given buffers, so those buffers must outlive them.
 */
#include "vm/script_format.h"

#include <cstring>

#include "core/byte_reader.h"
#include "core/checksum.h"
#include "core/format.h"
#include "core/sjis.h"
#include "lang/text_operand.h"
#include "core/forbidden.h"

#ifndef KR_SCRIPT_KEY_TEXT
#define KR_SCRIPT_KEY_TEXT "KRBIN-SCRIPT-KEY"
#endif

namespace kr {

namespace {

// Most format faults share kDamagedCompiledFile and differ only in their detail text.
FormatError Damaged(std::string detail) { return FormatError{kDamagedCompiledFile, std::move(detail)}; }

FormatError Truncated(std::string_view what) {
    return Damaged(FormatText("truncated %s", {FormatArg(what)}));
}

}  // namespace

// --- krc.kbn ---------------------------------------------------------------------------

FormatError ParseCommandDeclarations(std::span<const uint8_t> file, CommandDeclarationFile& out) {
    // The count is at offset 8 and the declarations start at offset 16.
    ByteReader r(file);
    r.seek(8);
    uint32_t count = r.u32();
    r.seek(16);
    if (!r.ok()) return Truncated("header");
    // Each declaration takes at least two bytes (an empty name and a zero count).
    if (count > r.remaining() / 2) return Damaged(FormatText("command count %u exceeds the file", {FormatArg(count)}));
    CommandDeclarationFile result;
    result.commands.resize(count);
    for (uint32_t c = 0; c < count; ++c) {
        CommandInfo& info = result.commands[c];
        info.name = r.cstring();
        uint8_t argCount = r.u8();
        if (!r.ok()) return Damaged(FormatText("truncated declaration of command %u", {FormatArg(c)}));
        info.args.resize(argCount);
        for (auto& arg : info.args) {
            arg.name = r.cstring();
            arg.kind = r.u8();
            arg.check = r.u8();
            if (!r.ok()) return Damaged(FormatText("truncated argument of command %u", {FormatArg(c)}));
            if (arg.check > lang::kLastRangeCheck)
                return Damaged(FormatText("command %u: range check %u is not 0 to %u",
                                          {FormatArg(c), FormatArg(arg.check), FormatArg(lang::kLastRangeCheck)}));
        }
    }
    // errnoTexts has a fixed number of entries, read one after another after the last declaration.
    for (auto& text : result.errnoTexts) text = r.cstring();
    if (!r.ok()) return Truncated("errno texts");
    // The key code table is copied into result, so out keeps no view of these bytes.
    auto keys = r.bytes(kKeyCodeTableSize);
    if (!r.ok()) return Truncated("key code table");
    std::memcpy(result.keyCodes.data(), keys.data(), kKeyCodeTableSize);
    out = std::move(result);
    return {};
}

// --- krt.kbn ---------------------------------------------------------------------------

FormatError ParseVariableCount(std::span<const uint8_t> file, VariableCountFile& out) {
    ByteReader r(file);
    // The version, the highest variable number and the second count are consecutive 32-bit fields
    // starting at offset 4.
    r.seek(4);
    uint32_t version = r.u32();
    uint32_t highest = r.u32();
    uint32_t count2 = r.u32();
    if (!r.ok()) return Truncated("variable count file");
    // A version mismatch gets error 105000 instead of the damaged-file error.
    if (version != kScriptFormatVersion) return FormatError{105000, FormatText("format version %u", {FormatArg(version)})};
    // Variable numbers are 16-bit in declarations and expressions: no higher one can be used.
    if (highest > kMaxVariableNumber)
        return Damaged(FormatText("highest variable number %u is above 65535", {FormatArg(highest)}));
    out.highestVariable = highest;
    out.scriptCount2 = count2;
    return {};
}

// --- krt_list.kbn ----------------------------------------------------------------------

FormatError ParseScriptList(std::span<const uint8_t> file, ScriptList& out) {
    ByteReader r(file);
    r.seek(8);
    // The count at offset 8 must fit both the script limit and the 28 fixed bytes of each entry:
    // the number, the name length, 16 skipped bytes and the value.
    uint32_t count = r.u32();
    if (!r.ok()) return Truncated("header");
    constexpr size_t kEntryFixed = 28;
    if (count > kMaxScriptCount) return Damaged(FormatText("script count %u is above 65536", {FormatArg(count)}));
    if (count > r.remaining() / kEntryFixed)
        return Damaged(FormatText("script count %u exceeds the file", {FormatArg(count)}));
    ScriptList result;
    result.entries.resize(count);
    result.names.assign(count, std::string_view());
    for (uint32_t i = 0; i < count; ++i) {
        ScriptListEntry& e = result.entries[i];
        e.number = r.u32();
        uint32_t length = r.u32();
        auto name = r.bytes(length);
        r.skip(16);
        e.value = r.u32();
        if (!r.ok()) return Damaged(FormatText("truncated script list entry %u", {FormatArg(i)}));
        // Entries may come in any order because names is indexed by script number. Slots that no
        // entry names stay empty views, and a later entry with the same number replaces the
        // earlier name.
        if (e.number >= count)
            return FormatError{901030, FormatText("entry %u has script number %u", {FormatArg(i), FormatArg(e.number)})};
        // The name views the file's bytes, so the file buffer must stay alive as long as the list
        // does.
        e.fileName = std::string_view(reinterpret_cast<const char*>(name.data()), name.size());
        result.names[e.number] = e.fileName;
    }
    out = std::move(result);
    return {};
}

// --- krv.kbn ---------------------------------------------------------------------------

FormatError ParseVariableDeclarations(std::span<const uint8_t> file, uint32_t variableCount, uint32_t scriptCount,
                                      std::vector<VariableDeclaration>& out) {
    ByteReader r(file);
    r.seek(8);
    // The declaration count is 16 bits wide, so reserve never asks for more than 65535 entries.
    uint16_t count = r.u16();
    if (!r.ok()) return Truncated("header");
    std::vector<VariableDeclaration> result;
    result.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        VariableDeclaration d;
        d.scope = static_cast<int8_t>(r.u8());
        d.script = r.u16();
        d.number = r.u16();
        d.type = r.u8();
        d.dimCount = r.u8();
        if (!r.ok()) return Damaged(FormatText("truncated variable declaration %u", {FormatArg(i)}));
        // Checked in order: the variable number against variableCount, scope 1 or 2 (scope 2 must
        // name a listed script), type 1 to 3, and at most kMaxDimensions dimensions. The dimension
        // count must pass before dims is filled.
        if (d.number >= variableCount)
            return FormatError{900070, FormatText("declaration %u names variable %u", {FormatArg(i), FormatArg(d.number)})};
        if (d.scope != 1 && d.scope != 2)
            return Damaged(FormatText("declaration %u has scope %d", {FormatArg(i), FormatArg(d.scope)}));
        if (d.scope == 2 && d.script >= scriptCount)
            return Damaged(FormatText("declaration %u is local to script %u, which is not listed", {FormatArg(i), FormatArg(d.script)}));
        if (d.type < 1 || d.type > 3)
            return Damaged(FormatText("declaration %u has type %u", {FormatArg(i), FormatArg(d.type)}));
        if (d.dimCount > kMaxDimensions)
            return Damaged(FormatText("declaration %u has %u dimensions (at most 8)", {FormatArg(i), FormatArg(d.dimCount)}));
        for (int k = 0; k < d.dimCount; ++k) d.dims[k] = r.u32();
        // Type 1 holds a 64-bit integer, type 2 the bit pattern of a double copied without
        // conversion, and type 3 a token expression with a 16-bit byte length.
        if (d.type == 1) {
            d.initInt = r.i64();
        } else if (d.type == 2) {
            uint64_t bits = r.u64();
            std::memcpy(&d.initFloat, &bits, sizeof bits);
        } else {
            uint16_t length = r.u16();
            d.initText = r.bytes(length);
            if (r.ok()) {
                // The loop only walks the tokens, so an expression that ends inside a token header
                // or operand is refused at load time.
                TokenReader tokens(d.initText);
                ExprToken t;
                while (tokens.next(t)) {
                }
                if (tokens.truncated())
                    return Damaged(FormatText("declaration %u: initial text expression is truncated", {FormatArg(i)}));
            }
        }
        if (!r.ok()) return Damaged(FormatText("truncated variable declaration %u", {FormatArg(i)}));
        result.push_back(d);
    }
    out = std::move(result);
    return {};
}

// --- krl.kbn ---------------------------------------------------------------------------

FormatError ParseLabels(std::span<const uint8_t> file, uint32_t scriptCount, LabelTable& out) {
    ByteReader r(file);
    r.seek(8);
    uint32_t count = r.u32();
    LabelTable result;
    // There is one start index per top byte of a CRC, read straight after the count; entry 0 is
    // then forced to 0.
    for (auto& s : result.startIndex) s = r.u32();
    if (!r.ok()) return Truncated("header");
    // Each label takes 13 bytes besides its name: the length byte, the CRC, the instruction index,
    // the script number, the condition depth and the loop depth.
    constexpr size_t kEntryFixed = 13;
    if (count > r.remaining() / kEntryFixed)
        return Damaged(FormatText("label count %u exceeds the file", {FormatArg(count)}));
    result.startIndex[0] = 0;
    result.labels.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        LabelEntry& e = result.labels[i];
        uint8_t length = r.u8();
        auto name = r.bytes(length);
        e.crc = r.u32();
        e.instructionIndex = r.u32();
        e.scriptNumber = r.u16();
        e.conditionDepth = r.u8();
        e.loopDepth = r.u8();
        if (!r.ok()) return Damaged(FormatText("truncated label %u", {FormatArg(i)}));
        e.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
        if (e.scriptNumber >= scriptCount)
            return Damaged(FormatText("label %u is in script %u, which is not listed", {FormatArg(i), FormatArg(e.scriptNumber)}));
        // The stored CRC must equal Crc32 of the name bytes, because FindLabelIn compares CRCs
        // before names.
        if (e.crc != Crc32(name))
            return Damaged(FormatText("label %u: the CRC does not match the name", {FormatArg(i)}));
    }
    out = std::move(result);
    return {};
}

// Starts at the bucket for the top byte of the name's CRC and scans to the end of the table,
// matching the CRC and then the name, so it returns the first match at or after the bucket start.
// A start index at or past the table size gives -1.
int FindLabelIn(const LabelTable& table, std::string_view name) {
    uint32_t crc = Crc32(name);
    size_t n = table.labels.size();
    size_t i = table.startIndex[crc >> 24];
    if (i >= n) return -1;
    for (; i < n; ++i) {
        const LabelEntry& e = table.labels[i];
        if (e.crc == crc && e.name == name) return static_cast<int>(i);
    }
    return -1;
}

// --- programs --------------------------------------------------------------------------

ScriptMaskKey MakeScriptMaskKey(std::string_view text) {
    // The CRC's bytes, most significant first, make up the four-byte key.
    uint32_t crc = Crc32(text);
    return {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
            static_cast<uint8_t>(crc)};
}

ScriptMaskKey BuildScriptMaskKeyValue() { return MakeScriptMaskKey(KR_SCRIPT_KEY_TEXT); }

// key[i & 3] repeats the key every four bytes. Applying the mask twice restores the bytes, so a
// buffer must be masked exactly once.
void MaskSection(std::span<uint8_t> bytes, const ScriptMaskKey& key) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i & 3];
}

// Reads the instruction count at offset 8 and the four section sizes after it, unmasks the
// sections in the caller's buffer, and fills parallel arrays with one entry per instruction. Each
// instruction's argument records follow those of the previous instruction, so firstArg is a
// running sum of argument counts.
FormatError ParseProgram(std::vector<uint8_t>& file, const ScriptMaskKey& key, const std::vector<CommandInfo>& commands,
                         ProgramImage& out) {
    ByteReader header(file);
    header.seek(8);
    uint32_t count = header.u32();
    uint32_t sizes[4];
    for (auto& s : sizes) s = header.u32();
    if (!header.ok() || file.size() < kProgramHeaderSize) return Truncated("program header");
    uint64_t total = kProgramHeaderSize;
    // The sizes are summed in 64 bits, so four sizes near 2^32 cannot wrap below the file size.
    for (uint32_t s : sizes) total += s;
    if (total > file.size())
        return Damaged(FormatText("sections of %llu bytes exceed the file of %llu bytes",
                                  {FormatArg(total - kProgramHeaderSize), FormatArg(static_cast<uint64_t>(file.size()))}));
    // Sections 0 and 3 hold four bytes per instruction: 1000 instructions need exactly 4000 bytes
    // in each.
    if (static_cast<uint64_t>(sizes[0]) != 4ull * count || static_cast<uint64_t>(sizes[3]) != 4ull * count)
        return Damaged(FormatText("%u instructions do not fit the section sizes", {FormatArg(count)}));
    if (sizes[1] % kArgumentRecordSize != 0) return Damaged("argument section size is not a multiple of 12");

    size_t at = kProgramHeaderSize;
    std::span<uint8_t> sections[4];
    for (int s = 0; s < 4; ++s) {
        sections[s] = std::span<uint8_t>(file).subspan(at, sizes[s]);
        // The buffer is unmasked before the checks below, so it stays unmasked even when a later
        // check fails.
        MaskSection(sections[s], key);
        at += sizes[s];
    }

    ProgramImage p;
    p.instructionCount = count;
    p.commands.resize(count);
    p.argCounts.resize(count);
    p.firstArg.resize(count);
    p.lines.resize(count);
    size_t recordCount = sizes[1] / kArgumentRecordSize;
    p.args.resize(recordCount);
    for (size_t i = 0; i < recordCount; ++i) {
        const uint8_t* b = sections[1].data() + i * kArgumentRecordSize;
        ArgumentRecord& a = p.args[i];
        a.id = b[0];
        a.spare = b[1];
        a.type = b[2];
        a.op = b[3];
        // The fields are little-endian: bytes 01 00 00 80 give 0x80000001. The top byte is shifted
        // as a uint32_t so it cannot reach the sign bit of an int.
        a.length = static_cast<uint32_t>(b[4] | b[5] << 8 | b[6] << 16) | static_cast<uint32_t>(b[7]) << 24;
        a.offset = static_cast<uint32_t>(b[8] | b[9] << 8 | b[10] << 16) | static_cast<uint32_t>(b[11]) << 24;
    }
    p.expressions = sections[2];
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* line = sections[3].data() + 4 * static_cast<size_t>(k);
        p.lines[k] = static_cast<uint32_t>(line[0] | line[1] << 8 | line[2] << 16) | static_cast<uint32_t>(line[3]) << 24;
    }

    size_t nextRecord = 0;
    for (uint32_t k = 0; k < count; ++k) {
        // Byte 0 of an instruction is the command and byte 1 its argument count; bytes 2 and 3 are
        // not read here.
        uint8_t command = sections[0][4 * static_cast<size_t>(k)];
        uint8_t argCount = sections[0][4 * static_cast<size_t>(k) + 1];
        p.commands[k] = command;
        p.argCounts[k] = argCount;
        p.firstArg[k] = static_cast<uint32_t>(nextRecord);
        if (command >= kCommandSlotCount)
            return Damaged(FormatText("instruction %u has command number %u (at most 103)", {FormatArg(k), FormatArg(command)}));
        if (argCount > kMaxArgumentsPerInstruction)
            return Damaged(FormatText("instruction %u has %u arguments (at most 103)", {FormatArg(k), FormatArg(argCount)}));
        // The check is written as a subtraction so it cannot overflow; nextRecord never exceeds
        // recordCount at this point.
        if (argCount > recordCount - nextRecord)
            return Damaged(FormatText("instruction %u: argument records run past their section", {FormatArg(k)}));
        const lang::RecordRule rule = lang::RecordsOf(command);
        // A command may have fewer records than its minimum only when it has none at all and its
        // rule allows that.
        if (argCount < rule.minimum && !(argCount == 0 && rule.allowEmpty))
            return Damaged(FormatText("instruction %u (command %u) has %u argument records, needs %u",
                                      {FormatArg(k), FormatArg(command), FormatArg(argCount), FormatArg(rule.minimum)}));
        const size_t declared = command < commands.size() ? commands[command].args.size() : 0;
        for (size_t pos = 0; pos < argCount; ++pos) {
            const ArgumentRecord& a = p.args[nextRecord + pos];
            if (a.id >= kMaxArgumentIds)
                return Damaged(FormatText("instruction %u: argument id %u (at most 99)", {FormatArg(k), FormatArg(a.id)}));
            // Commands with a direct rule skip the check against their declared argument list.
            if (!rule.direct && a.id >= declared)
                return Damaged(FormatText("instruction %u: argument id %u is not declared for command %u",
                                          {FormatArg(k), FormatArg(a.id), FormatArg(command)}));
            // A target record holds an instruction index in its length field instead of an
            // expression, so only that index is checked.
            if (lang::IsTargetRecord(command, pos)) {
                if (a.length >= count)
                    return Damaged(FormatText("instruction %u: jump target %u is beyond the program", {FormatArg(k), FormatArg(a.length)}));
                continue;
            }
            if (a.type < kExprInt || a.type > kExprTextFloat)
                return Damaged(FormatText("instruction %u: expression type %u", {FormatArg(k), FormatArg(a.type)}));
            // offset plus length is summed in 64 bits, so a pair that would wrap cannot pass the
            // check.
            if (static_cast<uint64_t>(a.offset) + a.length > sizes[2])
                return Damaged(FormatText("instruction %u: expression bytes beyond their section", {FormatArg(k)}));
            // The loader marks resolved jump labels in this field; a stored value there is refused.
            if (command == lang::kCmdGoto && pos == 0 && a.length >= kResolvedLabelBase)
                return Damaged(FormatText("instruction %u: label expression too long", {FormatArg(k)}));
        }
        nextRecord += argCount;
    }
    out = std::move(p);
    return {};
}

// --- tokens ----------------------------------------------------------------------------

bool TokenReader::next(ExprToken& token) {
    // Each token is an op byte, a 16-bit little-endian operand length and the operand. Running out
    // right after a whole token is a normal end. A short header or operand sets truncated_, which
    // stays set and stops any further reads.
    if (truncated_ || pos_ >= expr_.size()) return false;
    if (expr_.size() - pos_ < 3) {
        truncated_ = true;
        return false;
    }
    size_t length = static_cast<size_t>(expr_[pos_ + 1]) | static_cast<size_t>(expr_[pos_ + 2]) << 8;
    if (length > expr_.size() - pos_ - 3) {
        truncated_ = true;
        return false;
    }
    token.op = expr_[pos_];
    token.operand = expr_.subspan(pos_ + 3, length);
    pos_ += 3 + length;
    return true;
}

// Decodes into a buffer of kMaxTextValue bytes, then shrinks it to the length DecodeTextOperand
// returns.
void DecodeTextLiteral(std::span<const uint8_t> operand, std::string& out) {
    out.resize(kMaxTextValue);
    out.resize(lang::DecodeTextOperand(operand, out.data(), kMaxTextValue));
}

}  // namespace kr
