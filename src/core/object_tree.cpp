/*
 * Keeps named nodes in a tree whose children form a doubly linked list sorted by (orderKey,
 * insertion number). Each parent has a child count and a cached position for walks by index, and
 * from 16 children on it also has a TreeChildIndex for name and key lookups. ResolveObjectPath
 * turns script names into full slash paths. WalkToParent follows every component but the last
 * through group children, and FindObject or CreateNamedNode then act on the last one. InsertChild
 * and UnlinkNode keep the links, count, walk cache and index in step. Bit 31 of a name hash marks
 * a group.
 */
#include "core/object_tree.h"

#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/checksum.h"
#include "core/errors.h"
#include "core/sjis.h"

#include <cstdlib>
#include "core/forbidden.h"

namespace kr {

// A node's children by name hash (bit 31 cleared, so a lookup of either kind finds both) and
// in sibling order by (order key, insertion number), so that finding a child by name and
// inserting by key do not walk the siblings.
struct TreeChildIndex {
    // Bucket order is arrival order, which need not be sibling order, so lookups choose the
    // earliest sibling themselves.
    std::unordered_map<uint32_t, std::vector<TreeItem*>> byHash;
    // The (orderKey, insertion) pair is unique within a parent, because each child gets a fresh
    // insertion number.
    std::map<std::pair<int64_t, uint64_t>, TreeItem*> byOrder;

    void add(TreeItem* c) {
        byHash[c->nameHash & 0x7FFFFFFFu].push_back(c);
        byOrder.emplace(std::make_pair(c->orderKey, c->insertion), c);
    }
    // Must run while orderKey and insertion still hold the values add used, since the byOrder
    // entry is found by them; that is why RekeyNode unlinks before InsertChild sets the new key.
    void remove(TreeItem* c) {
        byOrder.erase(std::make_pair(c->orderKey, c->insertion));
        auto it = byHash.find(c->nameHash & 0x7FFFFFFFu);
        if (it != byHash.end() && std::erase(it->second, c) != 0) {
            if (it->second.empty()) byHash.erase(it);
            return;
        }
        // Renamed while linked (a swap of two names renames, then re-keys both).
        for (auto b = byHash.begin(); b != byHash.end(); ++b) {
            if (std::erase(b->second, c) == 0) continue;
            if (b->second.empty()) byHash.erase(b);
            return;
        }
    }
};

void TreeChildIndexDeleter::operator()(TreeChildIndex* index) const { delete index; }

uint32_t TreeNameHash(std::string_view name, bool isGroup) {
    uint32_t h = Adler32(name, 0) & 0x7FFFFFFFu;
    return isGroup ? (h | 0x80000000u) : h;
}

// Frees depth first, so the recursion goes as deep as the subtree; deleting a node also destroys
// its payload and child index through their unique_ptr members.
void FreeTreeNode(TreeItem* node) {
    if (!node) return;
    TreeItem* child = node->firstChild;
    while (child) {
        TreeItem* next = child->next;
        FreeTreeNode(child);
        child = next;
    }
    delete node;
}

TreeItemPtr MakeTreeItem(std::string_view name, bool isGroup, int64_t key) {
    TreeItemPtr node(new TreeItem);
    node->name.assign(name);
    node->nameLength = static_cast<uint32_t>(name.size());
    node->nameHash = TreeNameHash(name, isGroup);
    node->isGroup = isGroup;
    node->orderKey = key;
    return node;
}

namespace {

// Positions of '/' that are real separators (never the trail byte of a double-byte character).
template <typename F>
void ForEachSlash(std::string_view s, F&& f) {
    for (size_t i = 0; i < s.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(s[i]);
        if (IsSjisLeadByte(b) && i + 1 < s.size()) {
            ++i;
        } else if (s[i] == '/') {
            if (!f(i)) return;
        }
    }
}

// A '/', ':' or '.' outside a double-byte character sends a name through full resolution; any
// other name is simply appended to the base.
bool HasSpecial(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(s[i]);
        if (IsSjisLeadByte(b) && i + 1 < s.size()) {
            ++i;
        } else if (s[i] == '/' || s[i] == ':' || s[i] == '.') {
            return true;
        }
    }
    return false;
}

// Length of the first component of `s` including its '/', or the whole rest.
size_t ComponentLength(std::string_view s) {
    size_t len = s.size();
    ForEachSlash(s, [&](size_t i) {
        len = i + 1;
        return false;
    });
    return len;
}

// The mask decides whether the group bit takes part: with bit 31 masked off, a leaf and a group of
// the same name both match.
bool Matches(const TreeItem* child, std::string_view name, uint32_t hash, uint32_t mask) {
    return (child->nameHash & mask) == (hash & mask) && child->nameLength == name.size() && child->name == name;
}

// A parent gets its index once it has this many children (a short list is faster to scan).
constexpr int32_t kIndexedChildCount = 16;

bool SiblingBefore(const TreeItem* a, const TreeItem* b) {
    return a->orderKey != b->orderKey ? a->orderKey < b->orderKey : a->insertion < b->insertion;
}

// The first child in sibling order that matches.
TreeItem* FindChild(const TreeItem* parent, std::string_view name, uint32_t hash, uint32_t mask) {
    // A plain scan from firstChild already meets the earliest matching sibling first.
    if (!parent->childIndex) {
        for (TreeItem* c = parent->firstChild; c; c = c->next)
            if (Matches(c, name, hash, mask)) return c;
        return nullptr;
    }
    auto it = parent->childIndex->byHash.find(hash & 0x7FFFFFFFu);
    if (it == parent->childIndex->byHash.end()) return nullptr;
    TreeItem* found = nullptr;
    for (TreeItem* c : it->second)
        if (Matches(c, name, hash, mask) && (!found || SiblingBefore(c, found))) found = c;
    return found;
}

// The child a node with `key` goes before (after every child whose key is less or equal),
// or null to append.
TreeItem* InsertionPoint(const TreeItem* parent, int64_t key) {
    // A key at least as large as the last child's appends, which keeps equal keys in insertion
    // order.
    if (!parent->lastChild || parent->lastChild->orderKey <= key) return nullptr;
    if (parent->childIndex) {
        // Gives the first child whose key is greater than key: with keys 1, 3, 3, 5 and key 3 it
        // is the child keyed 5.
        auto it = parent->childIndex->byOrder.upper_bound(std::make_pair(key, UINT64_MAX));
        return it == parent->childIndex->byOrder.end() ? nullptr : it->second;
    }
    TreeItem* before = parent->firstChild;
    while (before && before->orderKey <= key) before = before->next;
    return before;
}

// Any change to the sibling list drops the walk cache, because walkIndex would no longer be
// walkChild's position.
void ChildrenChanged(TreeItem* parent) {
    parent->walkIndex = 0;
    parent->walkChild = nullptr;
}

}  // namespace

std::string_view LastPathComponent(std::string_view path) {
    size_t start = 0;
    ForEachSlash(path, [&](size_t i) {
        start = i + 1;
        return true;
    });
    return path.substr(start);
}

int ResolveObjectPath(ErrorState& errors, std::string& out, std::string_view name, std::string_view base, bool allowSpaces) {
    out.clear();
    // Example: "x" with base "a/b" gives "a/b/x", and with an empty base just "x".
    if (!HasSpecial(name)) {
        if (!base.empty()) {
            out.assign(base);
            out.push_back('/');
        }
        out.append(name);
        return 0;
    }
    std::string work;
    // A leading ':' or ":/" makes the rest relative to the root instead of the base; otherwise a
    // leading '/' is dropped and the name stays relative to the base.
    if (!name.empty() && name[0] == ':') {
        work.assign(name.size() >= 2 && name[1] == '/' ? name.substr(2) : name.substr(1));
    } else {
        work.assign(base);
        if (!base.empty()) work.push_back('/');
        work.append(!name.empty() && name[0] == '/' ? name.substr(1) : name);
    }
    if (work.empty()) return 0;

    std::string_view rest = work;
    while (!rest.empty()) {
        size_t len = ComponentLength(rest);
        std::string_view comp = rest.substr(0, len);
        rest.remove_prefix(len);
        if (comp == "/") {
            out.push_back('/');
            continue;
        }
        // The check runs on the joined path, so with allowSpaces false a space in the base is
        // rejected too, and the report carries the whole joined path.
        if (!allowSpaces) {
            bool space = false;
            for (size_t i = 0; i < comp.size(); ++i) {
                if (IsSjisLeadByte(static_cast<uint8_t>(comp[i])) && i + 1 < comp.size()) {
                    ++i;
                } else if (comp[i] == ' ') {
                    space = true;
                }
            }
            if (space) {
                ScriptError(errors, 100242, true, {FormatArg(work)});
                return -1;
            }
        }
        if (comp == "./") continue;
        // Trace: base "a/b" with name "../c" gives work "a/b/../c"; out grows to "a/", then
        // "a/b/", falls back to "a/" at the step up, and ends as "a/c".
        if (comp == "../") {
            // Remove the last component already written; above the first one the path is empty.
            if (!out.empty() && out.back() == '/') out.pop_back();
            size_t cut = 0;
            ForEachSlash(out, [&](size_t i) {
                cut = i + 1;
                return true;
            });
            out.resize(cut);
            continue;
        }
        out.append(comp);
    }
    if (!out.empty() && out.back() == '/') {
        out.pop_back();
        return 1;
    }
    return 0;
}

TreeItem* FindGroupChild(const TreeItem* node, std::string_view name) {
    return FindChild(node, name, TreeNameHash(name, true), 0xFFFFFFFFu);
}

// Every component before the last must already exist as a group child, while the last is not
// looked up: "a/b" needs group "a" but not "b", and a path without '/' returns root.
TreeItem* WalkToParent(ErrorState& errors, TreeItem* root, std::string_view path) {
    TreeItem* node = root;
    size_t start = 0;
    bool failed = false;
    ForEachSlash(path, [&](size_t i) {
        std::string_view comp = path.substr(start, i - start);
        start = i + 1;
        TreeItem* next = FindGroupChild(node, comp);
        if (!next) {
            ScriptError(errors, 100230, true, {FormatArg(comp)});
            failed = true;
            return false;
        }
        node = next;
        return true;
    });
    return failed ? nullptr : node;
}

TreeItem* FindObject(ErrorState& errors, TreeItem* root, std::string_view path, int kind) {
    TreeItem* parent = WalkToParent(errors, root, path);
    if (!parent) return nullptr;
    std::string_view name = LastPathComponent(path);
    // With kind 0 the group bit is clear and all 32 bits are compared, so only leaves match. Kind
    // 1 sets and compares it, so only groups match. Any other kind masks it off and finds the
    // earliest sibling of either kind.
    uint32_t hash = TreeNameHash(name, kind == 1);
    uint32_t mask = (kind == 0 || kind == 1) ? 0xFFFFFFFFu : 0x7FFFFFFFu;
    return FindChild(parent, name, hash, mask);
}

TreeItem* FindChildByIndex(const TreeItem* node, int64_t index) {
    // Example: with 100 children and index 90, the last child (10 steps) beats the first (89), and
    // a previous walk at 85 (5 steps) beats both. Index 1 with no children gives null.
    if (index < 1) index = 1;
    if (index > node->childCount) return nullptr;
    // Start from whichever is nearest: the first child, the last, or the one found last.
    int64_t at = 1;
    TreeItem* c = node->firstChild;
    if (node->childCount - index < index - at) {
        at = node->childCount;
        c = node->lastChild;
    }
    if (node->walkChild && std::abs(node->walkIndex - index) < std::abs(at - index)) {
        at = node->walkIndex;
        c = node->walkChild;
    }
    for (; c && at < index; ++at) c = c->next;
    for (; c && at > index; --at) c = c->prev;
    node->walkIndex = index;
    node->walkChild = c;
    return c;
}

void InsertChild(TreeItem* parent, TreeItem* node, int64_t key) {
    node->parent = parent;
    node->orderKey = key;
    // Insertion numbers only grow, so a re-keyed node goes after the siblings that already hold an
    // equal key.
    node->insertion = parent->nextInsertion++;
    TreeItem* before = InsertionPoint(parent, key);
    node->next = before;
    if (before) {
        node->prev = before->prev;
        if (before->prev) {
            before->prev->next = node;
        } else {
            parent->firstChild = node;
        }
        before->prev = node;
    } else {
        node->prev = parent->lastChild;
        if (parent->lastChild) {
            parent->lastChild->next = node;
        } else {
            parent->firstChild = node;
        }
        parent->lastChild = node;
    }
    ++parent->childCount;
    ChildrenChanged(parent);
    if (parent->childIndex) {
        parent->childIndex->add(node);
    } else if (parent->childCount >= kIndexedChildCount) {
        parent->childIndex.reset(new TreeChildIndex);
        for (TreeItem* c = parent->firstChild; c; c = c->next) parent->childIndex->add(c);
    }
}

TreeItem* CreateNamedNode(ErrorState& errors, TreeItem* root, std::string_view path, bool isGroup, int64_t key) {
    TreeItem* parent = WalkToParent(errors, root, path);
    if (!parent) return nullptr;
    // Names are not checked for duplicates here; with duplicates, FindChild returns the earliest
    // in sibling order.
    TreeItemPtr node = MakeTreeItem(LastPathComponent(path), isGroup, key);
    TreeItem* raw = node.release();
    InsertChild(parent, raw, key);
    return raw;
}

// The node gets a new insertion number and position; a node without a parent is left as it is.
void RekeyNode(TreeItem* node, int64_t key) {
    TreeItem* parent = node->parent;
    if (!parent) return;
    UnlinkNode(node);
    InsertChild(parent, node, key);
}

// The node's parent pointer stays set after it is unlinked.
void UnlinkNode(TreeItem* node) {
    TreeItem* parent = node->parent;
    if (!parent) return;
    if (node->prev) {
        node->prev->next = node->next;
    } else {
        parent->firstChild = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else {
        parent->lastChild = node->prev;
    }
    node->prev = node->next = nullptr;
    --parent->childCount;
    ChildrenChanged(parent);
    if (parent->childIndex) parent->childIndex->remove(node);
}

}  // namespace kr
