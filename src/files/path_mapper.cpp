/*
 * Maps game-relative Shift-JIS names to host paths one component at a time: walk splits the name,
 * and findEntry matches each component against the real entries of its folder by a lower-cased
 * Shift-JIS key. Folder listings are cached in listings_ under mutex_ and rebuilt when the
 * folder's modification time no longer equals the stamp kept with the listing. forget empties the
 * cache. The three public mapping calls differ only in which components may be missing.
 */
#include "files/path_mapper.h"

#include <algorithm>

#include "core/sjis.h"
#include "platform/system.h"
#include "core/forbidden.h"

namespace kr {

std::vector<std::string_view> SplitGamePath(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The loop runs one step past the end so that the last component is flushed like the others.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size()) {
            uint8_t b = static_cast<uint8_t>(name[i]);
            // A lead byte takes its trail byte with it, so a 0x5C trail byte is never read as a
            // separator; a lead byte that is the last byte is handled as a single byte.
            if (IsSjisLeadByte(b) && i + 1 < name.size()) {
                ++i;
                continue;
            }
            if (b != '\\' && b != '/') continue;
        }
        // Empty components are skipped: "a\\\\b\\" gives "a" and "b".
        if (i > start) parts.push_back(name.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        size_t n;
        uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            n = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // A sequence needs n continuation bytes after its lead byte. For a three-byte lead with
        // only two bytes left, size - i is 2 and n is 2, so the text is rejected.
        if (text.size() - i <= n) return false;
        for (size_t k = 1; k <= n; ++k) {
            uint8_t c = static_cast<uint8_t>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, such as a two-byte sequence whose value is below 0x80. Also
        // rejects values above 0x10FFFF and UTF-16 surrogate values.
        if (cp < kMinimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::string HostNameToSjis(std::string_view hostName) {
    if (IsValidUtf8(hostName)) return Utf8ToCp932(hostName);
    return std::string(hostName);
}

std::string PathMapper::findEntry(HostServices& host, const std::string& dir, const std::string& key) {
    PathInfo info;
    // A folder whose information cannot be read has no entries, so the component counts as missing
    // and no listing is cached.
    if (!host.pathInfo(dir, info)) return {};
    std::lock_guard lock(mutex_);
    auto it = listings_.find(dir);
    // The listing is rebuilt when there is none yet or when the folder's modification time differs
    // from the stored stamp.
    if (it == listings_.end() || it->second.stamp != info.modifiedNs) {
        Listing listing;
        listing.stamp = info.modifiedNs;
        std::vector<FolderEntry> entries;
        (void)host.listFolder(dir, entries);  // an unreadable folder lists as empty
        std::vector<std::string> names;
        for (FolderEntry& e : entries) names.push_back(std::move(e.name));
        std::sort(names.begin(), names.end());
        // Names read as UTF-8 first; among names that differ only in case, the one already in
        // lower case wins, else the first in byte order.
        for (const std::string& host : names) {
            std::string sjis = HostNameToSjis(host);
            std::string lower = SjisLowerAscii(sjis);
            // Names are visited in byte order and emplace keeps the first one. "Data.bin" sorts
            // before "data.bin", so it is stored first; "data.bin" then replaces it because it is
            // already lower case and "Data.bin" is not.
            auto [slot, added] = listing.entries.emplace(lower, host);
            if (!added && lower == sjis &&
                SjisLowerAscii(HostNameToSjis(slot->second)) != HostNameToSjis(slot->second))
                slot->second = host;
        }
        // Then every non-ASCII name once more as raw CP932 bytes, where that key is still free.
        for (const std::string& host : names) {
            // The second pass gives each valid non-ASCII UTF-8 name a second key made from its own
            // bytes. It never displaces a key from the first pass.
            if (!IsValidUtf8(host)) continue;
            bool ascii =
                std::all_of(host.begin(), host.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
            if (!ascii) listing.entries.emplace(SjisLowerAscii(host), host);
        }
        it = listings_.insert_or_assign(dir, std::move(listing)).first;
    }
    auto found = it->second.entries.find(key);
    if (found != it->second.entries.end()) return found->second;
    // A file made after the listing within the folder's time-stamp granularity: ask directly.
    std::string direct = Cp932ToUtf8(key);
    // An empty conversion is not checked. On a hit the folder's listing is dropped, so the next
    // lookup lists the folder again.
    if (!direct.empty() && host.exists(JoinPath(dir, direct))) {
        listings_.erase(it);
        return direct;
    }
    return {};
}

bool PathMapper::walk(HostServices& host, const std::string& root, std::string_view name, Missing missing,
                      std::string& out) {
    // An empty root means the current folder.
    std::string dir = root.empty() ? std::string(".") : root;
    std::vector<std::string_view> parts = SplitGamePath(name);
    // A name made only of separators has no components, so all three mapping modes fail on it.
    if (parts.empty()) return false;
    bool found = true;  // every component so far exists
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        if (part == ".") continue;
        // ".." is appended to the host path as it stands, not resolved against the components
        // before it.
        if (part == "..") {
            dir = JoinPath(dir, "..");
            continue;
        }
        // After the first missing component, the folders below it cannot exist. Later components
        // are not looked up and are converted as given.
        std::string entry = found ? findEntry(host, dir, SjisLowerAscii(part)) : std::string();
        if (entry.empty()) {
            // Missing::Last allows only the final component to be missing. With mapForCreate,
            // "save\\new.dat" succeeds when "save" exists and "new.dat" does not.
            bool allowed = missing == Missing::Any || (missing == Missing::Last && i + 1 == parts.size());
            if (!allowed) return false;
            found = false;
            entry = Cp932ToUtf8(part);
        }
        dir = JoinPath(dir, entry);
    }
    // out is written only on success.
    out = std::move(dir);
    return true;
}

bool PathMapper::map(HostServices& host, const std::string& root, std::string_view name, std::string& out) {
    return walk(host, root, name, Missing::None, out);
}

bool PathMapper::mapForCreate(HostServices& host, const std::string& root, std::string_view name, std::string& out) {
    return walk(host, root, name, Missing::Last, out);
}

bool PathMapper::mapAllowMissing(HostServices& host, const std::string& root, std::string_view name,
                                 std::string& out) {
    return walk(host, root, name, Missing::Any, out);
}

void PathMapper::forget() {
    std::lock_guard lock(mutex_);
    listings_.clear();
}

}  // namespace kr
