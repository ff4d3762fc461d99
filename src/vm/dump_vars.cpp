#include "vm/dump_vars.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <string_view>

#include "engine/engine.h"
#include "platform/system.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

void WriteInt(std::ostream& out, int64_t v) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.write(digits, r.ptr - digits);
}

void WriteFloat(std::ostream& out, double d) {
    if (std::isnan(d)) {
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
            return "text";
    }
}

}  // namespace

void WriteVariablesJson(const Engine& engine, std::ostream& out) {
    const auto& records = engine.vm.variables.records;
    out << '{';
    bool first = true;
    for (size_t v = kFirstScriptVariable; v < records.size(); ++v) {
        const VariableRecord& rec = records[v];
        if (rec.type < kVarInt || rec.type > kVarText) continue;
        out << (first ? "\n\"" : ",\n\"") << v << "\": {\"type\": \"" << TypeName(rec.type)
            << "\", \"dims\": [";
        first = false;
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
    out << (first ? "}\n" : "\n}\n");
}

int DumpVariablesJson(const Engine& engine, const std::string& path) {
    std::ostringstream out;
    WriteVariablesJson(engine, out);
    const std::string text = std::move(out).str();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return engine.platform.writeFile(path, {bytes, text.size()}) ? 0 : -1;
}

}  // namespace kr
