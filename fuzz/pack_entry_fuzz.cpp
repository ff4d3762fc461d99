// Pack entry reads from untrusted bytes, in two modes chosen by the first byte:
//  even: the rest is a whole pack image; every entry (up to 64) is read with repair.
//  odd:  a valid pack of one entry is built from the input, then damaged at positions the
//        input gives. An undamaged entry reads back exactly; a repair gives the original
//        bytes; damage confined to one block of a stored entry is repaired unless its 16-bit
//        block check happens to match.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/checksum.h"
#include "files/pack_format.h"
#include "files/pack_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);

    if ((mode & 1) == 0) {
        kr::PackFile file;
        file.openMemory(rest);
        kr::PackHeader header;
        std::vector<kr::PackDirectoryEntry> entries;
        std::vector<uint8_t> out;
        if (kr::ReadPackHeader(file, header) == kr::PackStatus::Ok &&
            kr::ReadPackDirectory(file, header, entries) == kr::PackStatus::Ok) {
            for (size_t i = 0; i < entries.size() && i < 64; ++i)
                (void)kr::ReadPackEntryData(file, entries[i].headPosition(), out);
        }
        // A head read at an arbitrary position as well.
        if (rest.size() >= 4) (void)kr::ReadPackEntryData(file, rest[0] | rest[1] << 8, out);
        return 0;
    }

    // Layout of the rest: damage count d (1 byte), d damage records (offset u16, xor byte),
    // then the entry's bytes.
    if (rest.empty()) return 0;
    size_t damageCount = rest[0] % 8;
    if (rest.size() < 1 + damageCount * 3) return 0;
    std::vector<uint8_t> content(rest.begin() + 1 + damageCount * 3, rest.end());
    bool store = (mode & 2) != 0;
    std::vector<uint8_t> image = kr::BuildPackImage({kr::PackImageFile{"fuzz\\entry.bin", content, store}});
    if (image.empty()) abort();

    kr::PackFile file;
    file.openMemory(image);
    kr::PackHeader header;
    std::vector<kr::PackDirectoryEntry> entries;
    if (kr::ReadPackHeader(file, header) != kr::PackStatus::Ok ||
        kr::ReadPackDirectory(file, header, entries) != kr::PackStatus::Ok || entries.size() != 1)
        abort();
    const kr::PackDirectoryEntry& e = entries[0];
    const uint64_t stored = e.compression == 1 ? e.packedSize : e.unpackedSize;

    // Damage inside the stored bytes (with mode bit 4: anywhere in the image).
    const std::vector<uint8_t> pristine = image;
    for (size_t i = 0; i < damageCount; ++i) {
        uint32_t offset = rest[1 + i * 3] | rest[2 + i * 3] << 8;
        uint8_t x = rest[3 + i * 3];
        if (mode & 4) {
            image[offset % image.size()] ^= x;
        } else if (stored > 0) {
            image[e.dataPosition + offset % stored] ^= x;
        }
    }
    bool damaged = false, outside = false;
    uint64_t firstBlock = UINT64_MAX;
    bool oneBlock = true;
    for (size_t i = 0; i < image.size(); ++i) {
        if (image[i] == pristine[i]) continue;
        damaged = true;
        if (i < e.dataPosition || i >= e.dataPosition + stored) {
            outside = true;
            continue;
        }
        uint64_t block = (i - e.dataPosition) / kr::kRepairBlockSize;
        if (firstBlock == UINT64_MAX) firstBlock = block;
        oneBlock = oneBlock && block == firstBlock;
    }

    file.openMemory(image);
    std::vector<uint8_t> out;
    kr::PackStatus status = kr::ReadPackEntryData(file, e.headPosition(), out);
    const bool read = status == kr::PackStatus::Ok || status == kr::PackStatus::Repaired;
    if (!damaged && (status != kr::PackStatus::Ok || out != content)) abort();
    if (read && !outside && out.size() != content.size()) abort();
    // A repair from intact parity is exact.
    if (status == kr::PackStatus::Repaired && !outside && out != content) abort();
    if (store && damaged && !outside && oneBlock && status == kr::PackStatus::Damaged) {
        // Only a block whose 16-bit check still matches can hide from the repair.
        size_t start = e.dataPosition + firstBlock * kr::kRepairBlockSize;
        size_t len = std::min<size_t>(kr::kRepairBlockSize, e.dataPosition + stored - start);
        if ((kr::Crc32(std::span(image).subspan(start, len)) & 0xFFFF) !=
            (kr::Crc32(std::span(pristine).subspan(start, len)) & 0xFFFF))
            abort();
    }
    return 0;
}
