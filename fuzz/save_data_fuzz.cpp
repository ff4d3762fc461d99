// Save data files (.sd): the index, every record, its inflated payload as a variable or a
// picture, and a write of one pending record into the file. Anything may be refused with an
// error number; nothing may read outside the input or allocate by a length it does not hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/save_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    kr::SaveIndex index;
    if (kr::ParseSaveIndex(file, index) == kr::kSaveOk) {
        for (uint32_t k = 1; k <= kr::kSaveSlots; ++k) {
            kr::SaveRecordView record;
            if (kr::FindSaveRecord(file, index, k, record) != kr::kSaveOk) continue;
            std::vector<uint8_t> payload;
            if (kr::InflateSaveRecord(record, payload) != kr::kSaveOk) continue;
            kr::StoredVariable variable;
            kr::StoredPicture picture;
            std::vector<std::string_view> texts;
            if (kr::ParseVariablePayload(payload, variable) == kr::kSaveOk && variable.type == 3)
                (void)kr::SplitStoredTexts(variable.data, variable.data.size() / 4, texts);
            (void)kr::ParsePicturePayload(payload, picture);
        }
    }
    std::vector<std::vector<uint8_t>> pending(kr::kSaveSlots);
    const uint8_t value[] = {1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0};
    if (!kr::BuildSaveRecord(kr::kSaveVariable, value, pending[size % kr::kSaveSlots])) return 0;
    std::vector<uint8_t> out;
    if (kr::ComposeSaveFile(file, pending, out) == kr::kSaveOk) {
        kr::SaveIndex written;
        if (kr::ParseSaveIndex(out, written) != kr::kSaveOk) __builtin_trap();
    }
    return 0;
}
