#pragma once
// The one mapping from game-relative names (Shift-JIS, case-insensitive, '\' separators) to
// host paths. Files on disk may be named in any case, in UTF-8 or in raw CP932 bytes.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host.h"

namespace kr {

// The components of a game path, split at '\' and '/' outside double-byte characters
// (a trail byte may be 0x5C). Empty components are dropped.
std::vector<std::string_view> SplitGamePath(std::string_view name);

// A name as the host returned it, in Shift-JIS: valid UTF-8 is converted, anything else is
// taken as raw CP932 bytes.
std::string HostNameToSjis(std::string_view hostName);
bool IsValidUtf8(std::string_view text);

class PathMapper {
public:
    // Host path of `name` below `root` (empty root: the current folder). Each component is
    // matched case-insensitively against the real entries of its folder. False when some
    // component does not exist.
    // Folders are listed through `host`.
    [[nodiscard]] bool map(HostServices& host, const std::string& root, std::string_view name, std::string& out);
    // As map(), except that a missing last component is converted to UTF-8 as given, so that
    // the caller can create it. False when a folder on the way does not exist.
    [[nodiscard]] bool mapForCreate(HostServices& host, const std::string& root, std::string_view name,
                                    std::string& out);
    // As map(), except that the components from the first missing one on are converted to
    // UTF-8 as given (a path to create with its folders). Never fails for a non-empty name.
    [[nodiscard]] bool mapAllowMissing(HostServices& host, const std::string& root, std::string_view name,
                                       std::string& out);
    // Drops every cached folder listing.
    void forget();

private:
    struct Listing {
        int64_t stamp = 0;  // the folder's modification time when it was listed
        // lower-cased Shift-JIS name -> the entry's name as the host spells it
        std::unordered_map<std::string, std::string> entries;
    };
    // The host name of the entry of `dir` that matches `key`; empty when there is none.
    std::string findEntry(HostServices& host, const std::string& dir, const std::string& key);
    enum class Missing : uint8_t { None, Last, Any };  // which components may be missing
    [[nodiscard]] bool walk(HostServices& host, const std::string& root, std::string_view name, Missing missing,
                            std::string& out);

    std::mutex mutex_;
    std::unordered_map<std::string, Listing> listings_;  // by host folder path
};

}  // namespace kr
