// The registry file (REGREAD): lookups on arbitrary file text. The input is the key path, a
// NUL byte, the value name, a NUL byte and the file text. A value found is one line's piece.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t first = input.find('\0');
    if (first == std::string_view::npos) return 0;
    size_t second = input.find('\0', first + 1);
    if (second == std::string_view::npos) return 0;
    std::string_view key = input.substr(0, first);
    std::string_view name = input.substr(first + 1, second - first - 1);
    std::string_view file = input.substr(second + 1);
    std::string value;
    if (kr::FindRegistryValue(file, key, name, value)) {
        if (value.size() > file.size() || value.find('\n') != std::string::npos) __builtin_trap();
    } else if (!value.empty()) {
        __builtin_trap();
    }
    return 0;
}
