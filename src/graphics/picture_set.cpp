/*
 * Opens a picture set from its whole file image: reads the header and three tables of offsets and
 * lengths, checks that every image lies inside the file, then restores each image in place and
 * moves the result into out.
 */
#include "graphics/picture_set.h"

#include "core/byte_reader.h"
#include "core/forbidden.h"

namespace kr {

void TransformPictureSetImage(std::span<uint8_t> image) {
    // The mask depends only on the byte's position within its image: k = 17 uses 0x11 and k = 32
    // uses 0x10.
    for (size_t k = 0; k < image.size(); ++k) image[k] ^= static_cast<uint8_t>((k & 15) | 0x10);
}

bool OpenPictureSet(std::vector<uint8_t> file, PictureSet& out) {
    out.close();
    ByteReader r(file);
    r.skip(8);
    const uint32_t count = r.u32();
    const uint32_t alphaFlag = r.u32();
    std::array<int32_t, 3> info{r.i32(), r.i32(), r.i32()};
    r.skip(4);
    // Three tables of `count` entries must fit before anything is allocated for them.
    if (!r.ok() || count == 0 || count > r.remaining() / 12) return false;
    PictureSet set;
    for (auto* table : {&set.offsets, &set.colourLengths, &set.alphaLengths}) {
        table->resize(count);
        for (uint32_t& v : *table) v = r.u32();
    }
    set.alpha = alphaFlag == 1;
    for (uint32_t i = 0; i < count; ++i) {
        // Summed in 64 bits so offset plus lengths cannot wrap; without alpha the alpha lengths
        // are ignored and set to 0.
        const uint64_t end = uint64_t{set.offsets[i]} + set.colourLengths[i] + (set.alpha ? set.alphaLengths[i] : 0);
        if (end > file.size()) return false;
        if (!set.alpha) set.alphaLengths[i] = 0;
    }
    set.file = std::move(file);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* at = set.file.data() + set.offsets[i];
        TransformPictureSetImage({at, set.colourLengths[i]});
        TransformPictureSetImage({at + set.colourLengths[i], set.alphaLengths[i]});
    }
    set.count = count;
    set.info = info;
    out = std::move(set);
    return true;
}

}  // namespace kr
