#pragma once
// The generic named object tree: tasks, layers, sounds and menus are nodes of their own
// trees, named by slash paths relative to a tree's base path.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kr {

struct ErrorState;

// Base of every payload record a subsystem attaches to a node.
struct TreePayload {
    virtual ~TreePayload() = default;
};

// Lookups by name and by order key over the children of a node that has many (see
// object_tree.cpp); built and kept up to date by the tree operations.
struct TreeChildIndex;
struct TreeChildIndexDeleter {
    void operator()(TreeChildIndex* index) const;
};

struct TreeItem {
    TreeItem* firstChild = nullptr;
    TreeItem* lastChild = nullptr;
    TreeItem* prev = nullptr;
    TreeItem* next = nullptr;
    TreeItem* parent = nullptr;
    std::string name;  // one path component, Shift-JIS
    uint32_t nameLength = 0;
    uint32_t nameHash = 0;
    int32_t childCount = 0;
    int64_t orderKey = 0;
    bool isGroup = false;
    std::unique_ptr<TreePayload> payload;

    // Siblings of equal key keep the order of their insertion numbers.
    uint64_t insertion = 0;
    uint64_t nextInsertion = 0;  // the number the next inserted child gets
    std::unique_ptr<TreeChildIndex, TreeChildIndexDeleter> childIndex;
    // The child last found by index, so that a walk by index goes on from it.
    mutable int64_t walkIndex = 0;
    mutable TreeItem* walkChild = nullptr;

    template <typename T>
    T* payloadAs() const { return static_cast<T*>(payload.get()); }
};

// Adler-32 of the name with start value 0, bit 31 cleared, then set for a group.
uint32_t TreeNameHash(std::string_view name, bool isGroup);

// Frees a node that is not linked into a tree, its payload and its whole subtree.
void FreeTreeNode(TreeItem* node);
struct TreeItemDeleter {
    void operator()(TreeItem* node) const { FreeTreeNode(node); }
};
using TreeItemPtr = std::unique_ptr<TreeItem, TreeItemDeleter>;

// A node allocated without parent, name and hash set.
TreeItemPtr MakeTreeItem(std::string_view name, bool isGroup, int64_t key);

// Turns a script name into a full path below the tree root. Returns 1 for a group (the
// name ended in '/'), 0 for a leaf, -1 after reporting an error.
[[nodiscard]] int ResolveObjectPath(ErrorState& errors, std::string& out, std::string_view name, std::string_view base,
                      bool allowSpaces);

TreeItem* FindGroupChild(const TreeItem* node, std::string_view name);
// The group holding the last component of `path`; null after reporting 100230.
TreeItem* WalkToParent(ErrorState& errors, TreeItem* root, std::string_view path);
// kind 0: a leaf; 1: a group; other: either.
TreeItem* FindObject(ErrorState& errors, TreeItem* root, std::string_view path, int kind);
// The index-th child counting from 1 (0 also gives the first); null past the end.
TreeItem* FindChildByIndex(const TreeItem* node, int64_t index);
void InsertChild(TreeItem* parent, TreeItem* node, int64_t key);
// Walks to the parent, creates the node from the last component and inserts it. Null after
// reporting (100230 for a missing group).
TreeItem* CreateNamedNode(ErrorState& errors, TreeItem* root, std::string_view path, bool isGroup, int64_t key);
void RekeyNode(TreeItem* node, int64_t key);
void UnlinkNode(TreeItem* node);

// Last component of a path (DBCS-aware split at '/').
std::string_view LastPathComponent(std::string_view path);

struct ObjectTree {
    TreeItemPtr root;
    std::string basePath;  // at most 255 bytes
};

struct ObjectTrees {
    ObjectTree tasks, layers, sounds, menus;
};

}  // namespace kr
