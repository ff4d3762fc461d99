// krcom: compiles a game's project file (and, later, its scripts) into OUT_DIR/krbin.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "vm/config.h"

namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

struct Diagnostic {
    std::string file;
    int line = 0, column = 1;
    std::string message;
};

bool ParseInt(const std::string& v, int64_t& out) {
    try {
        size_t used = 0;
        out = std::stoll(v, &used, 0);
        return used == v.size();
    } catch (...) {
        return false;
    }
}

// Reads a project file into `config`; false with `diag` filled on the first problem.
bool ReadProject(const fs::path& path, kr::EngineConfig& config, Diagnostic& diag) {
    std::ifstream in(path, std::ios::binary);
    diag.file = path.string();
    if (!in) {
        diag.message = "cannot read the project file";
        return false;
    }
    config.pictureExtensionOrder = {1, 2, 3, 4, 0, 0, 0, 0};
    config.soundExtensionOrder = {1, 2, 0, 0};
    config.screenWidth = 640;
    config.screenHeight = 480;
    std::string text;
    int lineNo = 0;
    while (std::getline(in, text)) {
        ++lineNo;
        diag.line = lineNo;
        std::string line = Trim(text);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            diag.message = "expected 'key = value'";
            return false;
        }
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        diag.column = static_cast<int>(text.find('=') + 2);
        if (key == "title") {
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            config.title = kr::Utf8ToCp932(value);
            if (config.title.size() > 128) {
                diag.message = "the title is longer than 128 bytes in Shift-JIS";
                return false;
            }
            continue;
        }
        if (key == "picture_order" || key == "sound_order") {
            static const std::map<std::string, uint8_t> pictures{{"png", 1}, {"bmp", 2}, {"jpg", 3}, {"gif", 4}};
            static const std::map<std::string, uint8_t> sounds{{"ogg", 1}, {"wav", 2}};
            const auto& names = key == "picture_order" ? pictures : sounds;
            std::istringstream words(value);
            std::string w;
            size_t slot = 0, slots = key == "picture_order" ? 4 : 2;
            std::array<uint8_t, 8> order{};
            while (words >> w) {
                auto it = names.find(w);
                if (it == names.end() || slot >= slots) {
                    diag.message = "unknown or extra extension '" + w + "' in " + key;
                    return false;
                }
                order[slot++] = it->second;
            }
            if (key == "picture_order") {
                config.pictureExtensionOrder = order;
            } else {
                std::copy_n(order.begin(), 4, config.soundExtensionOrder.begin());
            }
            continue;
        }
        int64_t n = 0;
        if (!ParseInt(value, n)) {
            diag.message = "'" + key + "' needs a number";
            return false;
        }
        if (key == "width") config.screenWidth = static_cast<int32_t>(n);
        else if (key == "height") config.screenHeight = static_cast<int32_t>(n);
        else if (key == "show_on_first_frame") config.showOnFirstFrame = static_cast<uint8_t>(n);
        else if (key == "tick_on_thread") config.tickOnThread = static_cast<int32_t>(n);
        else if (key == "debug") config.debugFeatures = static_cast<uint8_t>(n);
        else if (key == "use_sound_device") config.useDirectSound = static_cast<uint8_t>(n);
        else if (key == "keep_sizing_frame") config.keepSizingFrame = static_cast<uint8_t>(n);
        else if (key == "window_style") config.windowStyleVariant = static_cast<uint8_t>(n);
        else if (key == "prefer_loose_unpacked") config.preferLooseWhenUnpacked = static_cast<uint8_t>(n);
        else if (key == "prefer_loose_packed") config.preferLooseWhenPacked = static_cast<uint8_t>(n);
        else {
            diag.column = 1;
            diag.message = "unknown key '" + key + "'";
            return false;
        }
    }
    bool desktop = config.screenWidth == 0 && config.screenHeight == 0;
    if (!desktop && (config.screenWidth < 128 || config.screenWidth > 8192 || config.screenHeight < 16 ||
                     config.screenHeight > 8192)) {
        diag.line = 0;
        diag.message = "the screen size must be 128..8192 by 16..8192 (or 0 by 0 for the desktop size)";
        return false;
    }
    if (config.tickOnThread != 0 && config.tickOnThread != 1) {
        diag.line = 0;
        diag.message = "tick_on_thread must be 0 or 1";
        return false;
    }
    return true;
}

int Usage(std::ostream& out, int code) {
    out << "usage: krcom [-o OUT_DIR] PROJECT.krproj [SCRIPTS...]\n"
           "Compiles a game into OUT_DIR/krbin (default OUT_DIR: the current folder).\n";
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path outDir = ".";
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o") {
            if (i + 1 >= argc) return Usage(std::cerr, 1);
            outDir = argv[++i];
        } else if (a == "--help" || a == "-h") {
            return Usage(std::cout, 0);
        } else {
            inputs.emplace_back(a);
        }
    }
    std::vector<fs::path> projects;
    for (const auto& p : inputs)
        if (p.extension() == ".krproj") projects.push_back(p);
    if (projects.size() != 1) {
        std::cerr << "krcom: give exactly one project file (*.krproj)\n";
        return 1;
    }
    kr::EngineConfig config;
    Diagnostic diag;
    if (!ReadProject(projects[0], config, diag)) {
        std::cerr << diag.file << ":" << diag.line << ":" << diag.column << ": error: " << diag.message << "\n";
        return 1;
    }
    std::error_code ec;
    fs::create_directories(outDir / "krbin", ec);
    std::ofstream out(outDir / "krbin" / "krcfg.kbn", std::ios::binary | std::ios::trunc);
    std::string bytes = kr::SerializeConfiguration(config);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "krcom: cannot write " << (outDir / "krbin" / "krcfg.kbn").string() << "\n";
        return 1;
    }
    return 0;
}
