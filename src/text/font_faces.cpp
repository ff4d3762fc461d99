// The face list: every installed face, and the Windows faces that games name as aliases of
// installed ones.
#include <algorithm>
#include <string_view>

#include "engine/engine.h"
#include "platform/system.h"
#include "text/glyph.h"
#include "text/text_state.h"
#include "core/forbidden.h"

namespace kr {
namespace {

// Windows faces and the installed family that stands in for each (UTF-8). An author adds a
// line to map another face a game names.
struct FaceAlias {
    std::string_view windowsName;
    std::string_view family;
};
constexpr FaceAlias kFaceAliases[] = {
    {"ＭＳ ゴシック", "IPAGothic"},
    {"ＭＳ Ｐゴシック", "IPAPGothic"},
    {"ＭＳ 明朝", "IPAMincho"},
    {"ＭＳ Ｐ明朝", "IPAPMincho"},
};

// Faces a slot starts with, the first one present winning (UTF-8).
constexpr std::string_view kDefaultFaces[] = {"ＭＳ ゴシック", "標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝",
                                              "標準明朝"};

bool IsPlainStyle(std::string_view style) {
    return style.empty() || style == "Regular" || style == "Normal" || style == "Book" || style == "Roman";
}

FaceEntry EntryOf(const FontFaceInfo& face, std::string_view name) {
    FaceEntry e;
    e.name = Utf8ToCp932(name);
    e.pitch = face.monospaced ? 0 : 1;
    e.nonJapanese = face.coversJapanese ? 0 : 1;
    e.file = face.file;
    e.fileIndex = face.index;
    return e;
}

// The family's bold face for each entry (the same family, weight 700 or more, not italic).
void LinkBoldFaces(std::vector<FaceEntry>& entries, const std::vector<const FontFaceInfo*>& source) {
    for (size_t i = 0; i < entries.size(); ++i) {
        for (size_t k = 0; k < entries.size(); ++k) {
            const FontFaceInfo& a = *source[i];
            const FontFaceInfo& b = *source[k];
            const bool slanted = b.styleUtf8.find("Italic") != std::string::npos ||
                                 b.styleUtf8.find("Oblique") != std::string::npos;
            if (k != i && a.weight < 700 && b.familyUtf8 == a.familyUtf8 && b.weight >= 700 && !slanted) {
                entries[i].boldFace = static_cast<int>(k);
                break;
            }
        }
    }
}

}  // namespace

void BuildFaceList(Engine& engine) {
    std::vector<FontFaceInfo> installed;
    if (!engine.platform.listFontFaces(installed)) Trace(engine, "fonts: the font configuration cannot be read\n");
    std::vector<FaceEntry>& faces = engine.text.faces;
    std::vector<const FontFaceInfo*> source;
    faces.clear();
    for (const FaceAlias& alias : kFaceAliases) {
        auto real = std::find_if(installed.begin(), installed.end(), [&](const FontFaceInfo& f) {
            return f.familyUtf8 == alias.family && IsPlainStyle(f.styleUtf8);
        });
        if (real == installed.end()) continue;
        faces.push_back(EntryOf(*real, alias.windowsName));
        faces.back().nonJapanese = 0;
        source.push_back(&*real);
    }
    for (const FontFaceInfo& face : installed) {
        const std::string name = IsPlainStyle(face.styleUtf8) ? face.familyUtf8 : face.familyUtf8 + " " + face.styleUtf8;
        faces.push_back(EntryOf(face, name));
        source.push_back(&face);
    }
    LinkBoldFaces(faces, source);

    int defaultFace = 0;
    for (std::string_view name : kDefaultFaces) {
        const int found = FindFace(engine, Utf8ToCp932(name));
        if (found >= 0) {
            defaultFace = found;
            break;
        }
    }
    for (TextSlot& slot : engine.text.slots) {
        slot = TextSlot{};
        slot.face = defaultFace;
    }
    engine.text.currentSlot = 0;
    Trace(engine, "fonts: %d faces, default %d\n", static_cast<int64_t>(faces.size()), static_cast<int64_t>(defaultFace));
}

int FindFace(const Engine& engine, std::string_view name) {
    const std::vector<FaceEntry>& faces = engine.text.faces;
    for (size_t i = 0; i < faces.size(); ++i)
        if (faces[i].name == name) return static_cast<int>(i);
    return -1;
}

}  // namespace kr
