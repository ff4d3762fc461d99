// The installed font faces, from fontconfig.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <mutex>
#include <tuple>

#include "platform/posix_host.h"

namespace kr {
namespace {

// Only the first value of the property is read; a missing value gives an empty string, which the
// listing later treats as grounds to drop the face.
std::string StringOf(FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value) return {};
    return reinterpret_cast<const char*>(value);
}

// Returns `fallback` when the property is absent or cannot be read as an integer.
int IntOf(FcPattern* pattern, const char* object, int fallback) {
    int value = 0;
    return FcPatternGetInteger(pattern, object, 0, &value) == FcResultMatch ? value : fallback;
}

FontFaceInfo FaceOf(FcPattern* pattern) {
    FontFaceInfo face;
    face.familyUtf8 = StringOf(pattern, FC_FAMILY);
    face.styleUtf8 = StringOf(pattern, FC_STYLE);
    face.file = StringOf(pattern, FC_FILE);
    face.index = IntOf(pattern, FC_INDEX, 0);
    // fontconfig's own weight scale is converted to the OpenType scale, with regular assumed when
    // no weight is given.
    face.weight = static_cast<int>(FcWeightToOpenType(IntOf(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR)));
    const int spacing = IntOf(pattern, FC_SPACING, FC_PROPORTIONAL);
    // Dual-width and character-cell spacing count as monospaced too.
    face.monospaced = spacing == FC_MONO || spacing == FC_DUAL || spacing == FC_CHARCELL;
    FcLangSet* langs = nullptr;
    // Only an exact "ja" result counts; partial language matches give false.
    face.coversJapanese = FcPatternGetLangSet(pattern, FC_LANG, 0, &langs) == FcResultMatch && langs &&
                          FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
    return face;
}

// fontconfig's configuration, loaded at the first listing and released when the process ends
// (fontconfig keeps it in globals of its own).
struct FontconfigSession {
    bool ok = FcInit() == FcTrue;
    ~FontconfigSession() {
        // FcFini runs only when FcInit succeeded.
        if (ok) FcFini();
    }
};

}  // namespace

bool PosixHost::listFontFaces(std::vector<FontFaceInfo>& faces) {
    // Clearing first means every false return leaves the list empty.
    faces.clear();
    // fontconfig's global configuration is not safe to initialise from two threads at once.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Built once, under the mutex; if FcInit fails, every later call returns false without trying
    // again.
    static FontconfigSession session;
    if (!session.ok) return false;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Listed patterns carry only these properties, which are the ones FaceOf reads.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SPACING,
                                            FC_LANG, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (!set) return false;
    for (int i = 0; i < set->nfont; ++i) {
        FontFaceInfo face = FaceOf(set->fonts[i]);
        // Faces without a family or a file are left out.
        if (!face.familyUtf8.empty() && !face.file.empty()) faces.push_back(std::move(face));
    }
    FcFontSetDestroy(set);
    // Sorting by family and style first puts duplicates side by side for unique, which keeps the
    // copy whose file path, then index, sorts first.
    auto key = [](const FontFaceInfo& f) { return std::tie(f.familyUtf8, f.styleUtf8, f.file, f.index); };
    std::sort(faces.begin(), faces.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    // The same face installed under several names (links) is listed once.
    faces.erase(std::unique(faces.begin(), faces.end(),
                            [](const auto& a, const auto& b) {
                                return a.familyUtf8 == b.familyUtf8 && a.styleUtf8 == b.styleUtf8;
                            }),
                faces.end());
    return true;
}

}  // namespace kr
