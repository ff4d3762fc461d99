// The per-parent index of the object tree keeps every observable order: a random sequence of
// insertions, re-keyings, renames and unlinks is checked against a plain list model, for
// lookups by name (first match in sibling order, by kind) and the walk by index.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/object_tree.h"

namespace kr {
namespace {

struct Model {
    std::vector<TreeItem*> order;  // sibling order

    void insert(TreeItem* n, int64_t key) {
        auto it = std::find_if(order.begin(), order.end(), [&](TreeItem* c) { return c->orderKey > key; });
        order.insert(it, n);
    }
    void remove(TreeItem* n) { order.erase(std::find(order.begin(), order.end(), n)); }
    TreeItem* find(const std::string& name, int kind) const {
        for (TreeItem* c : order)
            if (c->name == name && (kind == 2 || c->isGroup == (kind == 1))) return c;
        return nullptr;
    }
};

void ExpectSame(const TreeItem* parent, const Model& model, std::mt19937& rng, ErrorState& errors, TreeItem* root) {
    ASSERT_EQ(parent->childCount, static_cast<int32_t>(model.order.size()));
    // Sibling links.
    size_t k = 0;
    for (TreeItem* c = parent->firstChild; c; c = c->next, ++k) ASSERT_EQ(c, model.order[k]);
    ASSERT_EQ(k, model.order.size());
    // Walk by index, from the end as the task runner does, and at random places.
    for (int64_t i = parent->childCount; i >= 1; --i) ASSERT_EQ(FindChildByIndex(parent, i), model.order[i - 1]);
    for (int r = 0; r < 20 && !model.order.empty(); ++r) {
        int64_t i = std::uniform_int_distribution<int64_t>(0, parent->childCount + 1)(rng);
        TreeItem* expected = i > parent->childCount ? nullptr : model.order[std::max<int64_t>(i, 1) - 1];
        ASSERT_EQ(FindChildByIndex(parent, i), expected) << i;
    }
    // Lookups of every kind, for names that exist and one that does not.
    for (int n = 0; n < 40; ++n) {
        std::string name = "n" + std::to_string(n);
        for (int kind : {0, 1, 2}) ASSERT_EQ(FindObject(errors, root, "P/" + name, kind), model.find(name, kind));
    }
    ASSERT_EQ(FindGroupChild(parent, "n3"), model.find("n3", 1));
}

TEST(ObjectTreeIndex, RandomOperationsMatchAPlainList) {
    std::mt19937 rng(1234);
    ErrorState errors;
    TreeItemPtr root = MakeTreeItem("", true, 0);
    InsertChild(root.get(), MakeTreeItem("P", true, 0).release(), 0);
    TreeItem* parent = root->firstChild;
    Model model;
    std::vector<TreeItemPtr> unlinked;
    auto pick = [&] { return model.order[std::uniform_int_distribution<size_t>(0, model.order.size() - 1)(rng)]; };
    for (int step = 0; step < 3000; ++step) {
        int op = std::uniform_int_distribution<int>(0, 9)(rng);
        int64_t key = std::uniform_int_distribution<int64_t>(-3, 5)(rng);
        if (op < 5 || model.order.empty()) {
            // Names repeat (40 of them, both kinds), so duplicates of one name and kind occur.
            std::string name = "n" + std::to_string(std::uniform_int_distribution<int>(0, 39)(rng));
            bool group = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
            TreeItem* n = CreateNamedNode(errors, root.get(), "P/" + name, group, key);
            model.insert(n, key);
        } else if (op < 7) {
            TreeItem* n = pick();
            model.remove(n);
            RekeyNode(n, key);
            model.insert(n, key);
        } else if (op < 8 && model.order.size() >= 2) {
            // Two nodes exchange names and keys, as a layer swap does.
            TreeItem* a = pick();
            TreeItem* b = pick();
            if (a == b) continue;
            std::swap(a->name, b->name);
            std::swap(a->nameLength, b->nameLength);
            a->nameHash = TreeNameHash(a->name, a->isGroup);
            b->nameHash = TreeNameHash(b->name, b->isGroup);
            int64_t ka = a->orderKey, kb = b->orderKey;
            model.remove(a);
            RekeyNode(a, kb);
            model.insert(a, kb);
            model.remove(b);
            RekeyNode(b, ka);
            model.insert(b, ka);
        } else {
            TreeItem* n = pick();
            model.remove(n);
            UnlinkNode(n);
            n->parent = nullptr;
            unlinked.emplace_back(n);
        }
        if (step % 50 == 0 || step > 2950) ExpectSame(parent, model, rng, errors, root.get());
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(model.order.size(), 100u);  // the index was in use
}

}  // namespace
}  // namespace kr
