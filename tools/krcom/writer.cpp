// Writes the compiled game files byte for byte. Fields the engine does not read carry a
// four-letter tag and the format version, so that a person can tell the files apart.
#include <algorithm>
#include <cstring>

#include "core/byte_writer.h"
#include "core/checksum.h"
#include "krcom.h"
#include "lang/commands.h"
#include "lang/error_catalogue.h"
#include "lang/keys.h"
#include "platform/system.h"
#include "vm/script_format.h"

namespace krcom {

namespace {

// The engine's byte writer, with the tag that marks a compiled file and a text result.
class Writer : public kr::ByteWriter {
public:
    using ByteWriter::bytes;
    // The `using` line above keeps the base class's bytes overloads visible beside this
    // pointer-and-length form, which would otherwise hide them.
    void bytes(const void* data, size_t n) { ByteWriter::bytes({static_cast<const uint8_t*>(data), n}); }
    // Takes exactly four characters from `four`, then the format version as u32.
    void tag(const char* four) {
        text(std::string_view(four, 4));
        u32(kr::kScriptFormatVersion);
    }
    std::string str() const { return std::string(data().begin(), data().end()); }
};

// The catalogue's rows are in number order, the order the file keeps.
std::string ErrorTextFile() {
    // The count is taken with the same filter as the loop, so the header matches the rows written.
    // The layout is tag, count, a zero u32, then for each row its number and its text converted to
    // Shift-JIS.
    const auto rows = kr::lang::ErrorCatalogue();
    const auto count = std::count_if(rows.begin(), rows.end(), kr::lang::WrittenToGame);
    Writer w;
    w.tag("KRE ");
    w.u32(static_cast<uint32_t>(count));
    w.u32(0);
    for (const kr::lang::ErrorRow& e : rows) {
        if (!kr::lang::WrittenToGame(e)) continue;
        w.u32(static_cast<uint32_t>(e.number));
        w.cstring(kr::Utf8ToCp932(e.utf8));
    }
    return w.str();
}

std::string CommandFile() {
    auto decls = kr::lang::CommandDeclarations();
    Writer w;
    w.tag("KRC ");
    w.u32(static_cast<uint32_t>(decls.size()));
    w.u32(0);
    for (const auto& c : decls) {
        w.cstring(c.name);
        w.u8(static_cast<uint32_t>(c.args.size()));
        for (const auto& a : c.args) {
            w.cstring(a.name);
            w.u8(static_cast<uint8_t>(a.kind));
            w.u8(a.check);
        }
    }
    auto errnoTexts = kr::lang::ErrnoTexts();
    // Exactly kErrnoTextCount strings are written; missing ones are written as empty strings, so
    // the block size does not depend on how many texts exist.
    for (size_t i = 0; i < static_cast<size_t>(kr::kErrnoTextCount); ++i)
        w.cstring(i < errnoTexts.size() ? errnoTexts[i] : std::string_view());
    const auto& keys = kr::lang::kKeyCodeTable;
    // The raw key code table closes the file, after the commands and errno texts.
    w.bytes(keys.data(), keys.size());
    return w.str();
}

std::string VariableCountFile(const CompiledGame& game) {
    Writer w;
    // The same bytes that tag("KRT ") would write.
    w.text("KRT ");
    w.u32(kr::kScriptFormatVersion);
    w.u32(game.highestVariable);
    w.u32(game.scriptVariableCount);
    return w.str();
}

std::string ScriptListFile(const CompiledGame& game) {
    Writer w;
    w.tag("KRTL");
    w.u32(static_cast<uint32_t>(game.scripts.size()));
    // For each script: its index, name length, the name without terminator, 16 zero bytes and its
    // line count.
    for (size_t n = 0; n < game.scripts.size(); ++n) {
        const CompiledScript& s = game.scripts[n];
        w.u32(static_cast<uint32_t>(n));
        w.u32(static_cast<uint32_t>(s.listName.size()));
        w.text(s.listName);
        w.zeros(16);
        w.u32(s.lineCount);
    }
    return w.str();
}

std::string VariableFile(const CompiledGame& game) {
    Writer w;
    w.tag("KRV ");
    // Count as u16. Each variable's initial value follows its dimensions in a layout set by its
    // type.
    w.u16(static_cast<uint32_t>(game.variables.size()));
    for (const CompiledVariable& v : game.variables) {
        w.u8(static_cast<uint8_t>(v.scope));
        w.u16(v.script);
        w.u16(v.number);
        w.u8(v.type);
        w.u8(static_cast<uint32_t>(v.dims.size()));
        for (uint32_t d : v.dims) w.u32(d);
        if (v.type == 1) {
            w.u64(static_cast<uint64_t>(v.initInt));
        } else if (v.type == 2) {
            uint64_t bits;
            // A type 2 value is stored as the bit pattern of initFloat, copied with memcpy.
            std::memcpy(&bits, &v.initFloat, sizeof bits);
            w.u64(bits);
        } else {
            w.u16(static_cast<uint32_t>(v.initText.size()));
            w.bytes(v.initText.data(), v.initText.size());
        }
    }
    return w.str();
}

// Labels are sorted by the CRC-32 of their name and preceded by a 256-entry index by top CRC byte,
// so a reader can narrow a search to one bucket.
std::string LabelFile(const CompiledGame& game) {
    struct Entry {
        const CompiledLabel* label;
        uint32_t crc;
    };
    std::vector<Entry> entries;
    for (const auto& l : game.labels) entries.push_back({&l, kr::Crc32(l.name)});
    // Ascending CRC; names break ties so that the order never depends on the input order.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.crc != b.crc ? a.crc < b.crc : a.label->name < b.label->name;
    });
    Writer w;
    w.tag("KRL ");
    w.u32(static_cast<uint32_t>(entries.size()));
    size_t k = 0;
    // Entry top holds the position of the first label whose CRC top byte is at least top. For top
    // bytes 0x01, 0x01, 0x05, entries 0 and 1 are 0, 2 to 5 are 2 and 6 to 255 are 3.
    for (uint32_t top = 0; top < 256; ++top) {
        while (k < entries.size() && (entries[k].crc >> 24) < top) ++k;
        w.u32(static_cast<uint32_t>(k));
    }
    for (const Entry& e : entries) {
        w.u8(static_cast<uint32_t>(e.label->name.size()));
        w.text(e.label->name);
        w.u32(e.crc);
        w.u32(e.label->instructionIndex);
        w.u16(e.label->script);
        w.u8(e.label->conditionDepth);
        w.u8(e.label->loopDepth);
    }
    return w.str();
}

// Builds four sections: four bytes per instruction, twelve bytes per argument, the concatenated
// expression bytes, and one u32 line number per instruction.
std::string ProgramFile(const CompiledScript& script, const kr::ScriptMaskKey& key) {
    Writer s1, s2, s3, s4;
    for (const CompiledInstruction& ins : script.code) {
        s1.u8(ins.command);
        s1.u8(static_cast<uint32_t>(ins.args.size()));
        s1.u16(0);
        for (const CompiledArg& a : ins.args) {
            s2.u8(a.id);
            s2.u8(0);
            s2.u8(a.type);
            s2.u8(a.op);
            if (a.isTarget) {
                s2.u32(a.target);
                s2.u32(0);
            } else {
                s2.u32(static_cast<uint32_t>(a.expr.size()));
                // The offset is read before the expression is appended, so it points at that
                // expression's first byte in the third section.
                s2.u32(static_cast<uint32_t>(s3.size()));
                s3.bytes(a.expr.data(), a.expr.size());
            }
        }
        s4.u32(ins.line);
    }
    Writer w;
    w.tag("KRP ");
    w.u32(static_cast<uint32_t>(script.code.size()));
    // The header holds each section's size, read through str() before the loop below calls take().
    for (Writer* s : {&s1, &s2, &s3, &s4}) w.u32(static_cast<uint32_t>(s->str().size()));
    w.u32(0);
    for (Writer* s : {&s1, &s2, &s3, &s4}) {
        std::vector<uint8_t> bytes = s->take();
        // Each section is masked separately with the same key. The header stays unmasked.
        kr::MaskSection(bytes, key);
        w.bytes(bytes);
    }
    return w.str();
}

}  // namespace

std::string BuildSymbolFile(const CompiledGame& game) {
    std::string out = "# krcom symbols: number, type, name, declaring script (locals)\n";
    for (const CompiledVariable& v : game.variables) {
        // Unnamed variables are left out.
        if (v.name.empty()) continue;
        out += std::to_string(v.number);
        out += v.type == 1 ? "\tint\t" : v.type == 2 ? "\tfloat\t" : "\ttext\t";
        out += kr::Cp932ToUtf8(v.name);
        // Scope 2 adds the declaring script's name, and only when the index is within the script
        // list.
        if (v.scope == 2 && v.script < game.scripts.size())
            out += "\t" + kr::Cp932ToUtf8(game.scripts[v.script].listName);
        out += '\n';
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> BuildGameFiles(const CompiledGame& game) {
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back("krcfg.kbn", kr::SerializeConfiguration(game.config));
    files.emplace_back("kre.kbn", ErrorTextFile());
    files.emplace_back("krc.kbn", CommandFile());
    files.emplace_back("krt.kbn", VariableCountFile(game));
    files.emplace_back("krt_list.kbn", ScriptListFile(game));
    files.emplace_back("krv.kbn", VariableFile(game));
    files.emplace_back("krl.kbn", LabelFile(game));
    // Built once and shared by all program files.
    const kr::ScriptMaskKey key = kr::BuildScriptMaskKeyValue();
    for (size_t n = 0; n < game.scripts.size(); ++n) {
        char name[32];
        // Five-digit, zero-padded script index, so script 3 is "krt00003.kbn".
        std::snprintf(name, sizeof name, "krt%05u.kbn", static_cast<unsigned>(n));
        files.emplace_back(name, ProgramFile(game.scripts[n], key));
    }
    return files;
}

}  // namespace krcom
