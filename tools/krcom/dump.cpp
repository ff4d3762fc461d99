// krcom --dump: every compiled file of a game folder as readable text, read with the
// engine's own parsers so that the listing shows exactly what the engine would load.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

#include "core/errors.h"
#include "krcom.h"
#include "lang/assign_ops.h"
#include "lang/expression_ops.h"
#include "platform/system.h"
#include "vm/config.h"
#include "vm/script_format.h"

namespace krcom {

namespace {

// Replaces the contents of out with the whole file. Returns false only when the file cannot be
// opened, so an empty file gives true and an empty vector.
bool ReadBytes(const fs::path& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Shift-JIS text for the terminal: UTF-8 with control characters escaped.
std::string Show(std::string_view sjis) {
    // Backslash and double quote are escaped so the result can be printed between quotes. Newline
    // and tab get letter escapes, and any other byte below 0x20 becomes \x with two hex digits:
    // 0x07 shows as \x07. The escaping is done on the raw bytes, before the conversion at the end.
    std::string s;
    for (char c : sjis) {
        if (c == '\n') s += "\\n";
        else if (c == '\t') s += "\\t";
        else if (c == '\\') s += "\\\\";
        else if (c == '"') s += "\\\"";
        else if (static_cast<uint8_t>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<uint8_t>(c));
            s += buf;
        } else s += c;
    }
    return kr::Cp932ToUtf8(s);
}

// Reads b as a little-endian two's-complement value and sign-extends it from the top bit of the
// last byte. For example, FE FF gives 0xFFFE; its top bit is set, so the bits from 16 upward are
// filled with ones, giving -2. The size < 8 test leaves a full 8-byte value alone and avoids a
// 64-bit shift.
int64_t SignedLE(std::span<const uint8_t> b) {
    uint64_t v = 0;
    for (size_t k = 0; k < b.size(); ++k) v |= static_cast<uint64_t>(b[k]) << (8 * k);
    if (b.size() < 8 && (b.back() & 0x80)) v |= ~0ull << (8 * b.size());
    return static_cast<int64_t>(v);
}

// The tokens of an expression in postfix order.
std::string ShowExpression(std::span<const uint8_t> expr) {
    using kr::lang::ExprOp;
    // Each token is decoded by the row of its opcode. An opcode with no row is printed in hex, and
    // a token whose operand is shorter than its row requires is marked short instead of being
    // read.
    std::ostringstream out;
    kr::TokenReader tokens(expr);
    kr::ExprToken t;
    bool first = true;
    while (tokens.next(t)) {
        if (!first) out << ' ';
        first = false;
        const auto& o = t.operand;
        const kr::lang::ExprOpRow* row = kr::lang::OpRowByByte(t.op);
        if (!row) {
            out << "<opcode 0x" << std::hex << static_cast<int>(t.op) << std::dec << ">";
            continue;
        }
        switch (row->op) {
            case ExprOp::PushInt8:
            case ExprOp::PushInt16:
            case ExprOp::PushInt32:
            case ExprOp::PushInt64:
                // Only the first row->operand bytes are read, so a PushInt16 with bytes 00 80
                // prints -32768.
                if (o.size() < row->operand) out << "<" << t.op << " short>";
                else out << SignedLE(o.subspan(0, row->operand));
                break;
            case ExprOp::PushFloat: {
                if (o.size() < row->operand) {
                    out << "<" << t.op << " short>";
                    break;
                }
                // The eight operand bytes are taken as the bit pattern of a double, copied with
                // memcpy rather than converted.
                uint64_t bits = static_cast<uint64_t>(SignedLE(o.subspan(0, 8)));
                double d;
                std::memcpy(&d, &bits, sizeof d);
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.17g", d);
                // %.17g prints enough digits to give back the same double. ".0" is added when the
                // text has no point, exponent or 'n' (as in nan and inf), so 2.0 prints as "2.0"
                // and stays distinct from an integer push.
                out << buf << (std::strpbrk(buf, ".eEn") ? "" : ".0");
                break;
            }
            case ExprOp::PushText: {
                std::string text;
                kr::DecodeTextLiteral(o, text);
                out << '"' << Show(text) << '"';
                break;
            }
            case ExprOp::ReadVariable:
            case ExprOp::OpenElement:
            case ExprOp::WholeVariable: {
                if (o.size() < row->operand) {
                    out << "<" << t.op << " short>";
                    break;
                }
                // The operand holds a prefix byte, then the variable number low byte first. Only a
                // backquote or hash prefix is printed, so '#' with 05 01 gives "#v261". For
                // OpenElement and WholeVariable, the row's listing is printed after the number.
                if (o[0] == kr::lang::kPrefixBackquote || o[0] == kr::lang::kPrefixHash) out << static_cast<char>(o[0]);
                out << 'v' << (o[1] | o[2] << 8) << (row->op == ExprOp::ReadVariable ? "" : row->listing);
                break;
            }
            default:
                out << row->listing;
        }
    }
    // A token cut off by the end of the bytes adds <truncated>, with no leading space when no
    // token was printed before it.
    if (tokens.truncated()) out << (first ? "" : " ") << "<truncated>";
    return out.str();
}

// Each section starts with the "== name" header that load writes. result becomes 1 on any missing
// or failing file and never goes back to 0, so later files are still listed and DumpGame returns
// the combined status.
struct Dumper {
    fs::path dir;
    std::ostream& out;
    int result = 0;

    bool load(const char* name, std::vector<uint8_t>& bytes) {
        out << "== " << name << "\n";
        if (!ReadBytes(dir / name, bytes)) {
            out << "  missing\n";
            result = 1;
            return false;
        }
        return true;
    }
    void fail(const kr::FormatError& e) {
        out << "  error " << e.number << ": " << e.detail << "\n";
        result = 1;
    }
};

const char* TypeName(uint8_t t) { return t == 1 ? "int" : t == 2 ? "float" : t == 3 ? "text" : "?"; }

}  // namespace

int DumpGame(const fs::path& gameDir, std::ostream& out) {
    // Every file is read from the krbin subfolder of the game folder. bytes is reused by each
    // section, since load replaces its contents.
    Dumper d{gameDir / "krbin", out};
    std::vector<uint8_t> bytes;

    if (d.load("krcfg.kbn", bytes)) {
        kr::EngineConfig c;
        // A nonzero return is taken as the error number and reported with a fixed message.
        if (int e = kr::ParseConfiguration(bytes, c)) {
            d.fail({e, "invalid configuration"});
        } else {
            out << "  size " << c.screenWidth << " x " << c.screenHeight << "\n  title \"" << Show(c.title) << "\"\n";
            out << "  picture order";
            for (int i = 0; i < 4; ++i) out << ' ' << int(c.pictureExtensionOrder[i]);
            out << "\n  sound order " << int(c.soundExtensionOrder[0]) << ' ' << int(c.soundExtensionOrder[1]) << "\n";
            out << "  show_on_first_frame " << int(c.showOnFirstFrame) << ", tick_on_thread " << c.tickOnThread
                << ", debug " << int(c.debugFeatures) << ", use_sound_device " << int(c.useDirectSound)
                << ", keep_sizing_frame " << int(c.keepSizingFrame) << ", window_style " << int(c.windowStyleVariant)
                << ", prefer_loose_unpacked " << int(c.preferLooseWhenUnpacked) << ", prefer_loose_packed "
                << int(c.preferLooseWhenPacked) << "\n";
        }
    }

    if (d.load("kre.kbn", bytes)) {
        kr::ErrorState errors;
        if (kr::ParseErrorTexts(errors, bytes) != 0) {
            // ParseErrorTexts gives only success or failure, so a fixed number and text are
            // reported.
            d.fail({104010, "malformed error texts"});
        } else {
            out << "  " << errors.textCount << " texts\n";
            for (int i = 0; i < errors.textCount; ++i)
                out << "  " << errors.numbers[i] << " \"" << Show(errors.texts[i]) << "\"\n";
        }
    }

    // The declarations are kept for the rest of the dump, because every program file is parsed
    // against decls.commands. If krc.kbn is missing or fails, decls stays empty and commands print
    // as "#n".
    std::vector<uint8_t> commandBytes;
    kr::CommandDeclarationFile decls;
    if (d.load("krc.kbn", commandBytes)) {
        if (auto e = kr::ParseCommandDeclarations(commandBytes, decls)) {
            d.fail(e);
        } else {
            out << "  " << decls.commands.size() << " commands\n";
            for (size_t c = 0; c < decls.commands.size(); ++c) {
                out << "  " << c << " " << decls.commands[c].name;
                for (size_t a = 0; a < decls.commands[c].args.size(); ++a) {
                    const auto& arg = decls.commands[c].args[a];
                    static const char* kinds[] = {"int", "text", "expr"};
                    // Kind codes 0 to 2 have names and any other code prints "none". The check
                    // value is printed only when it is nonzero.
                    out << " " << a << ":" << arg.name << ":" << (arg.kind < 3 ? kinds[arg.kind] : "none");
                    if (arg.check) out << ":check" << int(arg.check);
                }
                out << "\n";
            }
            for (size_t i = 0; i < decls.errnoTexts.size(); ++i)
                out << "  errno " << i << " \"" << Show(decls.errnoTexts[i]) << "\"\n";
            out << "  key codes";
            // Prints 129 entries, indices 0 through 128, as two hex digits each.
            for (int k = 0; k <= 128; ++k) {
                char buf[8];
                std::snprintf(buf, sizeof buf, " %02X", decls.keyCodes[k]);
                out << buf;
            }
            out << "\n";
        }
    }

    // Stays UINT32_MAX when krt.kbn is missing or fails, and is passed to
    // ParseVariableDeclarations as it is.
    uint32_t variableCount = UINT32_MAX;
    if (d.load("krt.kbn", bytes)) {
        kr::VariableCountFile vc;
        if (auto e = kr::ParseVariableCount(bytes, vc)) d.fail(e);
        else {
            out << "  version 474, variables 0 to " << vc.highestVariable << ", count " << vc.scriptCount2 << "\n";
            // The highest variable number plus one: a highest number of 99 gives a count of 100.
            variableCount = vc.highestVariable + 1;
        }
    }

    std::vector<uint8_t> listBytes;
    kr::ScriptList list;
    uint32_t scriptCount = UINT32_MAX;
    if (d.load("krt_list.kbn", listBytes)) {
        if (auto e = kr::ParseScriptList(listBytes, list)) d.fail(e);
        else {
            // This count is passed to the declaration and label parsers and sets how many
            // krtNNNNN.kbn files are read.
            scriptCount = static_cast<uint32_t>(list.entries.size());
            out << "  " << scriptCount << " scripts\n";
            for (const auto& s : list.entries)
                out << "  " << s.number << " \"" << Show(s.fileName) << "\" value " << s.value << "\n";
        }
    }

    if (d.load("krv.kbn", bytes)) {
        std::vector<kr::VariableDeclaration> vars;
        if (auto e = kr::ParseVariableDeclarations(bytes, variableCount, scriptCount, vars)) d.fail(e);
        else {
            out << "  " << vars.size() << " declarations\n";
            for (const auto& v : vars) {
                out << "  v" << v.number << " " << TypeName(v.type);
                if (v.scope == 2) out << " local to script " << v.script;
                // The dimensions print as one bracketed list: sizes 3 and 4 give " [3,4]". No
                // brackets appear when dimCount is 0.
                for (int k = 0; k < v.dimCount; ++k) out << (k ? "," : " [") << v.dims[k] << (k + 1 == v.dimCount ? "]" : "");
                if (v.type == 1) out << " = " << v.initInt;
                else if (v.type == 2) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "%.17g", v.initFloat);
                    out << " = " << buf;
                } else out << " = " << ShowExpression(v.initText);
                out << "\n";
            }
        }
    }

    kr::LabelTable labels;
    if (d.load("krl.kbn", bytes)) {
        if (auto e = kr::ParseLabels(bytes, scriptCount, labels)) d.fail(e);
        else {
            out << "  " << labels.labels.size() << " labels\n";
            for (const auto& l : labels.labels) {
                char crc[16];
                std::snprintf(crc, sizeof crc, "%08X", l.crc);
                out << "  *" << Show(l.name) << " script " << l.scriptNumber << " instruction " << l.instructionIndex
                    << " depths " << int(l.conditionDepth) << "/" << int(l.loopDepth) << " crc " << crc << "\n";
            }
        }
    }

    const kr::ScriptMaskKey key = kr::BuildScriptMaskKeyValue();
    // With no script list read, scriptCount is UINT32_MAX and no program file is tried.
    uint32_t programs = scriptCount == UINT32_MAX ? 0 : scriptCount;
    for (uint32_t n = 0; n < programs; ++n) {
        char name[32];
        // Program files are numbered from 0 with five zero-padded digits: n = 7 reads
        // krt00007.kbn. A missing or failing file is recorded and the loop goes on to the next.
        std::snprintf(name, sizeof name, "krt%05u.kbn", n);
        if (!d.load(name, bytes)) continue;
        kr::ProgramImage image;
        if (auto e = kr::ParseProgram(bytes, key, decls.commands, image)) {
            d.fail(e);
            continue;
        }
        out << "  " << image.instructionCount << " instructions\n";
        for (uint32_t k = 0; k < image.instructionCount; ++k) {
            uint8_t c = image.commands[k];
            char head[48];
            // Each instruction line starts with its index and its source line in fixed-width
            // columns.
            std::snprintf(head, sizeof head, "  %5u  line %-5u ", k, image.lines[k]);
            out << head << (c < decls.commands.size() ? std::string(decls.commands[c].name) : "#" + std::to_string(c));
            for (uint32_t p = 0; p < image.argCounts[k]; ++p) {
                // The arguments of instruction k are the argCounts[k] consecutive records starting
                // at firstArg[k]. An argument id outside the command's declared arguments prints
                // as "#id".
                const kr::ArgumentRecord& a = image.args[image.firstArg[k] + p];
                std::string argName = c < decls.commands.size() && a.id < decls.commands[c].args.size()
                                          ? std::string(decls.commands[c].args[a.id].name)
                                          : "#" + std::to_string(a.id);
                out << "\n           " << argName;
                // For a record that IsTargetRecord selects, length is printed as a plain value
                // after "->" instead of as an expression span.
                if (kr::lang::IsTargetRecord(c, p)) {
                    out << " -> " << a.length;
                    continue;
                }
                // A record is printed as its assignment operator, or "?=" when op is past the
                // table, then its type in parentheses. Last comes its expression, a slice of
                // offset and length bytes taken from the image's shared expression buffer.
                out << (a.op < kr::lang::kAssignOperators.size() ? kr::lang::kAssignOperators[a.op] : "?=") << "(" << int(a.type) << ") "
                    << ShowExpression(image.expressions.subspan(a.offset, a.length));
            }
            out << "\n";
        }
    }
    return d.result;
}

}  // namespace krcom
