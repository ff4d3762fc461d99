/*
 * Looks up one value in registry file text with a single scan of its lines. Each section header
 * sets whether the following lines belong to the wanted key, comparing both in the form KeyForm
 * gives. Value names are compared with SameName. Every matching line overwrites the result, so the
 * last one wins.
 */
#include "files/registry_file.h"

#include "core/forbidden.h"

namespace kr {

namespace {

std::string_view Trim(std::string_view s) {
    size_t begin = s.find_first_not_of(" \t\r");
    // A string of blanks alone trims to empty.
    if (begin == std::string_view::npos) return {};
    size_t end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

std::string_view Unquote(std::string_view s) {
    s = Trim(s);
    // Removes one pair of quotes, and only when the trimmed text both starts and ends with a
    // quote.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A key path in the form keys are compared in: '/' as '\', no '\' at either end, the part after
// the root lower-cased (the root keeps its spelling).
std::string KeyForm(std::string_view path) {
    std::string out(Trim(path));
    for (char& c : out)
        if (c == '/') c = '\\';
    while (!out.empty() && out.back() == '\\') out.pop_back();
    // " HKEY_CURRENT_USER/Software/Maker\\" becomes "HKEY_CURRENT_USER\\software\\maker", keeping
    // the root's case.
    size_t start = out.find_first_not_of('\\');
    out.erase(0, start == std::string::npos ? out.size() : start);
    size_t root = out.find('\\');
    for (size_t i = root == std::string::npos ? out.size() : root; i < out.size(); ++i) out[i] = LowerAscii(out[i]);
    return out;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

}  // namespace

bool FindRegistryValue(std::string_view fileText, std::string_view keyPath, std::string_view valueName,
                       std::string& value) {
    // Skips a UTF-8 byte-order mark.
    if (fileText.starts_with("\xEF\xBB\xBF")) fileText.remove_prefix(3);
    const std::string key = KeyForm(keyPath);
    std::string_view wanted = Unquote(valueName);
    // An empty value name means the key's default value, written "@".
    if (wanted.empty()) wanted = "@";
    bool inKey = false, found = false;
    while (!fileText.empty()) {
        size_t end = fileText.find('\n');
        std::string_view line = Trim(fileText.substr(0, end));
        // A last line without a newline ends the scan.
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            size_t close = line.rfind(']');
            // A header with no ']' stops the lines below it from matching.
            inKey = close != std::string_view::npos && KeyForm(line.substr(1, close - 1)) == key;
            continue;
        }
        // The first '=' splits the line, so a value may itself contain '='.
        size_t equals = line.find('=');
        if (!inKey || equals == std::string_view::npos) continue;
        std::string_view name = Unquote(line.substr(0, equals));
        if (name.empty()) name = "@";
        if (!SameName(name, wanted)) continue;
        // The scan goes on after a match, so a later line for the same value replaces this one.
        value = std::string(Unquote(line.substr(equals + 1)));
        found = true;
    }
    return found;
}

}  // namespace kr
