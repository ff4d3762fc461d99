#include "files/single_file.h"

#include <algorithm>
#include <iterator>

#include "core/byte_writer.h"
#include "core/forbidden.h"

namespace kr {

namespace {
// The module's one failure path: sets the message, returns false.
bool Fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}
}  // namespace

// The marked field. It is read through volatile so the compiler never folds the plain
// build's zero into the code; the marker is compared from this same array, so its bytes
// occur once in an executable.
extern const volatile uint8_t kSingleFileField[kSingleFileFieldSize];
const volatile uint8_t kSingleFileField[kSingleFileFieldSize] = {0,   0,   0,   0,    'K',  'R',  '_',  'R',
                                                                 'E', 'S', '#', 0xC9, 0x5E, 0xA1, 0x3B, 0x7D};

uint32_t SingleFileFieldValue() {
    return static_cast<uint32_t>(kSingleFileField[0]) | static_cast<uint32_t>(kSingleFileField[1]) << 8 |
           static_cast<uint32_t>(kSingleFileField[2]) << 16 |
           static_cast<uint32_t>(kSingleFileField[3]) << 24;
}

bool FindSingleFileField(std::span<const uint8_t> image, size_t& offset, std::string& error) {
    uint8_t marker[kSingleFileFieldSize - 4];
    for (size_t i = 0; i < sizeof marker; ++i) marker[i] = kSingleFileField[4 + i];
    size_t found = 0, count = 0;
    auto it = image.begin();
    while (true) {
        it = std::search(it, image.end(), std::begin(marker), std::end(marker));
        if (it == image.end()) break;
        size_t at = static_cast<size_t>(it - image.begin());
        if (at >= 4) {
            found = at - 4;
            ++count;
        }
        ++it;
    }
    if (count == 0)
        return Fail(error, "the engine has no single-file field (is it a krengine executable?)");
    if (count > 1)
        return Fail(error, "the engine's single-file field marker occurs more than once");
    offset = found;
    return true;
}

std::vector<uint8_t> AppendedDataHeader(uint32_t packPosition, uint32_t previewSize) {
    ByteWriter h;
    h.text("KRER");
    h.u32(packPosition);
    h.u32(previewSize);
    h.u32(0);
    return h.take();
}

}  // namespace kr
