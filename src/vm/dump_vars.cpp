/*
 * Writes the script variables as JSON, optionally labelled with names from a symbol file.
 * DumpVariablesJson reads krsym.txt when the game has one, and ParseSymbolFile turns its lines
 * into a number-to-name map. WriteVariablesJson then walks the variable records into a stream
 * through the value writers. The text is written to the host path in one call. A symbol file that
 * is absent or fails to load gives a dump without names.
 */
#include "vm/dump_vars.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "files/file_access.h"
#include "platform/system.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr const char* kSymbolFileName = "krsym.txt";

void WriteInt(std::ostream& out, int64_t v) {
    char digits[24];
    // 24 characters hold any int64_t, whose longest form is 20 characters with the sign.
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.write(digits, r.ptr - digits);
}

void WriteFloat(std::ostream& out, double d) {
    if (std::isnan(d)) {
        // JSON has no literals for these values, so they are written as strings.
        out << "\"NaN\"";
    } else if (std::isinf(d)) {
        out << (d > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    } else {
        char digits[32];
        auto r = std::to_chars(digits, digits + sizeof digits, d);  // shortest round-trip form
        out.write(digits, r.ptr - digits);
    }
}

void WriteString(std::ostream& out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.put('"');
    for (char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out << "\\\"";
                break;
            case '\\':
                out << "\\\\";
                break;
            case '\n':
                out << "\\n";
                break;
            case '\r':
                out << "\\r";
                break;
            case '\t':
                out << "\\t";
                break;
            case '\b':
                out << "\\b";
                break;
            case '\f':
                out << "\\f";
                break;
            default:
                if (b < 0x20) {
                    const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
                    out.write(escape, sizeof escape);
                } else {
                    out.put(ch);
                }
        }
    }
    out.put('"');
}

const char* TypeName(uint8_t type) {
    switch (type) {
        case kVarInt:
            return "int";
        case kVarFloat:
            return "float";
        default:
            // Every type other than int and float is named text; the writer only passes types from
            // kVarInt to kVarText.
            return "text";
    }
}

// The symbol file's tab-separated fields of one line.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t at = 0;;) {
        size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos) return fields;
        at = tab + 1;
    }
}

bool ValidType(std::string_view type) { return type == "int" || type == "float" || type == "text"; }

}  // namespace

VariableSymbols ParseSymbolFile(std::string_view text) {
    VariableSymbols symbols;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A CR before the LF is dropped, so files with CRLF line ends parse the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        const auto f = Fields(line);
        uint32_t number = 0;
        auto r = std::from_chars(f[0].data(), f[0].data() + f[0].size(), number);
        // The whole first field must be a number of at least kFirstScriptVariable; f[0] always
        // exists since Fields returns one or more fields.
        if (r.ec != std::errc() || r.ptr != f[0].data() + f[0].size() || number < kFirstScriptVariable) continue;
        // The type field is checked but not kept; a later line with the same number replaces an
        // earlier one.
        if (f.size() < 3 || f.size() > 4 || !ValidType(f[1]) || f[2].empty()) continue;
        symbols[number] = {std::string(f[2]), f.size() == 4 ? std::string(f[3]) : std::string()};
    }
    return symbols;
}

void WriteVariablesJson(const Engine& engine, std::ostream& out, const VariableSymbols& symbols) {
    const auto& records = engine.vm.variables.records;
    out << '{';
    bool first = true;
    for (size_t v = kFirstScriptVariable; v < records.size(); ++v) {
        const VariableRecord& rec = records[v];
        // Records with a type outside kVarInt..kVarText get no entry.
        if (rec.type < kVarInt || rec.type > kVarText) continue;
        // The separator goes before each key after the first, so no trailing comma is written.
        out << (first ? "\n\"" : ",\n\"") << v << "\": {";
        first = false;
        if (auto sym = symbols.find(static_cast<uint32_t>(v)); sym != symbols.end()) {
            out << "\"name\": ";
            WriteString(out, sym->second.name);
            if (!sym->second.script.empty()) {
                out << ", \"script\": ";
                WriteString(out, sym->second.script);
            }
            out << ", ";
        }
        out << "\"type\": \"" << TypeName(rec.type) << "\", \"dims\": [";
        for (int k = 0; k < rec.dimCount; ++k) {
            if (k) out << ", ";
            WriteInt(out, rec.dims[static_cast<size_t>(k)]);
        }
        out << "], \"values\": [";
        for (int64_t i = 0; i < rec.elementCount; ++i) {
            if (i) out << ", ";
            const size_t at = static_cast<size_t>(i);
            if (rec.type == kVarInt)
                WriteInt(out, rec.ints[at]);
            else if (rec.type == kVarFloat)
                WriteFloat(out, rec.floats[at]);
            else
                WriteString(out, Cp932ToUtf8(rec.texts[at]));
        }
        out << "]}";
    }
    // With no entries the output is {} and a newline.
    out << (first ? "}\n" : "\n}\n");
}

int DumpVariablesJson(Engine& engine, const std::string& path) {
    VariableSymbols symbols;
    std::vector<uint8_t> symbolFile;
    // Existence is checked first; a game without the file gets an empty map and a dump without
    // names.
    if (gameFileExists(engine, kSymbolFileName) && loadEngineFile(engine, kSymbolFileName, symbolFile) == 0)
        symbols = ParseSymbolFile({reinterpret_cast<const char*>(symbolFile.data()), symbolFile.size()});
    std::ostringstream out;
    WriteVariablesJson(engine, out, symbols);
    const std::string text = std::move(out).str();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // -1 only when the platform write fails; the symbol file never changes the result.
    return engine.platform.writeFile(path, {bytes, text.size()}) ? 0 : -1;
}

}  // namespace kr
