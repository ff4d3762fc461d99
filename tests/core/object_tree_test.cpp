// The named object tree: hashing, path resolution, lookup, ordering and unlinking.
#include <gtest/gtest.h>

#include <zlib.h>

#include "engine/engine.h"

namespace kr {
namespace {

// Each fixture owns a headless platform, an engine built on it and a root group with an empty name
// and key 0. The members must stay in this order, because `engine` dereferences `platform` during
// construction.
struct TreeFixture {
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    TreeItemPtr root = MakeTreeItem("", true, 0);

    // Creates a node at a path below the fixture's root and reports failures into the engine's
    // error state; the tests treat a null result as failure.
    TreeItem* add(std::string_view path, bool group, int64_t key) {
        return CreateNamedNode(engine.errors, root.get(), path, group, key);
    }
    // Follows only the forward `next` links from `firstChild`, so the result is the sibling order
    // as stored.
    std::vector<std::string> childNames(const TreeItem* parent) {
        std::vector<std::string> names;
        for (TreeItem* c = parent->firstChild; c; c = c->next) names.push_back(c->name);
        return names;
    }
};

// The expected hash is zlib's adler32 seeded with 0 rather than zlib's usual 1. Bit 31 carries the
// kind: it is cleared for a leaf and set for a group, so a leaf and a group with the same name
// always hash differently.
TEST(ObjectTree, NameHashIsAdlerFromZeroWithTheGroupBit) {
    for (std::string_view name : {"", "a", "SYSTEM", "W0", "\x83\x5c\x83\x74\x83\x67"}) {
        uint32_t adler = static_cast<uint32_t>(
            adler32(0, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size())));
        EXPECT_EQ(TreeNameHash(name, false), adler & 0x7FFFFFFFu) << name;
        EXPECT_EQ(TreeNameHash(name, true), adler | 0x80000000u) << name;
    }
}

TEST(ObjectTree, ResolveObjectPath) {
    struct Case {
        std::string_view name, base;
        bool allowSpaces;
        int result;
        std::string_view out;
    };
    // As these cases show, a name is joined to the base with '/', a trailing slash is dropped and
    // gives result 1, and a leading ':' discards the base. For "x/y/../z" under W0 the components
    // are x, y, then ".." removes y and z follows, giving W0/x/z. In "../../../a" the climbs
    // remove W0 and then stop, leaving "a".
    const Case cases[] = {
        {"a", "W0", false, 0, "W0/a"},
        {"a/", "W0", false, 1, "W0/a"},
        {":a/b", "W0", false, 0, "a/b"},
        {":/a", "W0", false, 0, "a"},
        {"x/./y", "W0", false, 0, "W0/x/y"},
        {"x/y/../z", "W0", false, 0, "W0/x/z"},
        {"/a", "W0", false, 0, "W0/a"},
        {"a", "", false, 0, "a"},
        {"a/b/", "", false, 1, "a/b"},
        {".hidden", "W0", false, 0, "W0/.hidden"},
        {"x/..", "W0", false, 0, "W0/x/.."},   // '..' without a slash is a name
        {"../../../a", "W0", false, 0, "a"},    // climbing above the top stops at the top
        {":", "W0", false, 0, ""},
        {"a b", "W0", true, 0, "W0/a b"},        // no special character: taken as it is
        {"x/a b", "W0", true, 0, "W0/x/a b"},
        // A Shift-JIS character whose trail byte is '/' (0x2F is not a trail byte; 0x5C is):
        {"\x83\x5c/b", "", false, 0, "\x83\x5c/b"},
    };
    // A new fixture for each case keeps an error raised by one case out of the next.
    for (const Case& c : cases) {
        TreeFixture f;
        std::string out;
        EXPECT_EQ(ResolveObjectPath(f.engine.errors, out, c.name, c.base, c.allowSpaces), c.result) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

// With spaces not allowed, the call returns -1, requests a quit and records 100242 as the first
// stop number.
TEST(ObjectTree, SpacesAreRefusedWhereNotAllowed) {
    TreeFixture f;
    std::string out;
    EXPECT_EQ(ResolveObjectPath(f.engine.errors, out, "x/a b", "W0", false), -1);
    EXPECT_TRUE(f.engine.core.quitRequested.get());
    EXPECT_EQ(f.engine.errors.firstStopNumber, 100242);
}

// Siblings are ordered by ascending key, and a new node goes after any siblings with an equal key.
// The INT64_MAX and INT64_MIN keys check that the ordering holds at the extremes of the range.
TEST(ObjectTree, SiblingOrderAndRekey) {
    TreeFixture f;
    TreeItem* a = f.add("a", false, 10);
    f.add("b", false, 5);
    f.add("c", false, 10);  // equal key: after a
    f.add("d", false, -3);
    TreeItem* e = f.add("e", false, INT64_MAX);
    EXPECT_EQ(f.childNames(f.root.get()), (std::vector<std::string>{"d", "b", "a", "c", "e"}));
    EXPECT_EQ(f.root->childCount, 5);
    // Rekeying with an unchanged key still reinserts the node, so it moves behind the siblings
    // that share its key.
    RekeyNode(a, 10);  // same key again: moves behind its equals
    EXPECT_EQ(f.childNames(f.root.get()), (std::vector<std::string>{"d", "b", "c", "a", "e"}));
    RekeyNode(e, INT64_MIN);
    EXPECT_EQ(f.childNames(f.root.get()), (std::vector<std::string>{"e", "d", "b", "c", "a"}));
    EXPECT_EQ(f.root->firstChild, e);
    EXPECT_EQ(f.root->lastChild, a);
    EXPECT_EQ(f.root->childCount, 5);
    // Backward links agree with the forward ones.
    std::vector<std::string> backward;
    // Walking `prev` back from `lastChild` checks that the backward links were relinked along with
    // the forward ones.
    for (TreeItem* c = f.root->lastChild; c; c = c->prev) backward.push_back(c->name);
    EXPECT_EQ(backward, (std::vector<std::string>{"a", "c", "b", "d", "e"}));
}

// Kind 0 finds a leaf, 1 a group and 2 either one; a leaf and a group may share a name. The
// components before the last must name groups.
TEST(ObjectTree, FindByKindAndPath) {
    TreeFixture f;
    TreeItem* groupX = f.add("x", true, 0);
    TreeItem* leafX = f.add("x", false, 0);
    TreeItem* inner = f.add("x/y", false, 0);
    f.add("x/g", true, 0);
    TreeItem* deep = f.add("x/g/z", false, 0);
    ASSERT_TRUE(groupX && leafX && inner && deep);
    EXPECT_EQ(FindObject(f.engine.errors, f.root.get(), "x", 0), leafX);
    EXPECT_EQ(FindObject(f.engine.errors, f.root.get(), "x", 1), groupX);
    EXPECT_NE(FindObject(f.engine.errors, f.root.get(), "x", 2), nullptr);
    EXPECT_EQ(FindObject(f.engine.errors, f.root.get(), "x/y", 0), inner);
    EXPECT_EQ(FindObject(f.engine.errors, f.root.get(), "x/y", 1), nullptr);
    EXPECT_EQ(FindObject(f.engine.errors, f.root.get(), "x/g/z", 0), deep);
    // A missing last component gives nullptr without an error. A leaf in the middle of the path,
    // as checked next, reports 100230 and requests a quit.
    EXPECT_EQ(FindObject(f.engine.errors, f.root.get(), "x/nothing", 0), nullptr);
    EXPECT_FALSE(f.engine.core.quitRequested.get()) << "a missing last component reports nothing";
    EXPECT_EQ(FindObject(f.engine.errors, f.root.get(), "x/y/z", 0), nullptr) << "y is a leaf, not a group";
    EXPECT_EQ(f.engine.errors.firstStopNumber, 100230);
    EXPECT_TRUE(f.engine.core.quitRequested.get());
}

// A missing parent group fails with the same 100230 used for lookup, and nothing is attached to
// the root.
TEST(ObjectTree, CreateUnderMissingGroupFails) {
    TreeFixture f;
    EXPECT_EQ(f.add("none/a", false, 0), nullptr);
    EXPECT_EQ(f.engine.errors.firstStopNumber, 100230);
    EXPECT_EQ(f.root->childCount, 0);
}

// On an empty parent any index gives nullptr. With children, indexes 0 and 1 both give the first
// child, 3 gives the third, and 4 is past the count.
TEST(ObjectTree, ChildByIndexAndUnlink) {
    TreeFixture f;
    EXPECT_EQ(FindChildByIndex(f.root.get(), 1), nullptr);
    TreeItem* a = f.add("a", false, 1);
    TreeItem* b = f.add("b", false, 2);
    TreeItem* c = f.add("c", false, 3);
    EXPECT_EQ(FindChildByIndex(f.root.get(), 0), a);
    EXPECT_EQ(FindChildByIndex(f.root.get(), 1), a);
    EXPECT_EQ(FindChildByIndex(f.root.get(), 3), c);
    EXPECT_EQ(FindChildByIndex(f.root.get(), 4), nullptr);
    // Unlinking repairs the neighbours' links, the parent's first and last pointers and
    // `childCount`, but it does not free the node. Each unlinked node is freed afterwards, either
    // through a `TreeItemPtr` or with `FreeTreeNode`.
    UnlinkNode(b);
    EXPECT_EQ(f.childNames(f.root.get()), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->prev, a);
    TreeItemPtr(b).reset();  // the caller frees what it unlinked
    UnlinkNode(a);
    UnlinkNode(c);
    EXPECT_EQ(f.root->childCount, 0);
    EXPECT_EQ(f.root->firstChild, nullptr);
    EXPECT_EQ(f.root->lastChild, nullptr);
    FreeTreeNode(a);
    FreeTreeNode(c);
}

// Start-up builds four trees with the base paths checked below. The task tree holds SYSTEM with
// key 100 and, first of its two children, an unnamed group. Window record 0 points at the W0 layer
// group, and the sound group S0 has key 1.
TEST(ObjectTree, FourTreesAtStartUp) {
    TreeFixture f;
    ASSERT_EQ(BuildObjectTrees(f.engine), 0);
    const ObjectTrees& t = f.engine.trees;
    EXPECT_EQ(t.tasks.basePath, "");
    EXPECT_EQ(t.layers.basePath, "W0");
    EXPECT_EQ(t.sounds.basePath, "S0");
    EXPECT_EQ(t.menus.basePath, "M0");
    TreeItem* system = FindObject(f.engine.errors, t.tasks.root.get(), "SYSTEM", 0);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->orderKey, 100);
    EXPECT_EQ(t.tasks.root->childCount, 2);
    EXPECT_TRUE(t.tasks.root->firstChild->isGroup);
    EXPECT_EQ(t.tasks.root->firstChild->name, "");
    EXPECT_NE(FindObject(f.engine.errors, t.layers.root.get(), "W0", 1), nullptr);
    EXPECT_EQ(f.engine.windows.records[0].rootLayer, FindObject(f.engine.errors, t.layers.root.get(), "W0", 1));
    TreeItem* s0 = FindObject(f.engine.errors, t.sounds.root.get(), "S0", 1);
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(s0->orderKey, 1);
    EXPECT_NE(FindObject(f.engine.errors, t.menus.root.get(), "M0", 1), nullptr);
}

}  // namespace
}  // namespace kr
