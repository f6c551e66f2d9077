// Tests of the red-black tree: its shape after inserts, lookups of stored
// keys, deletion, the tree rules under random work, walks and freeing.
#include "util/rbtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Compares the pointed-to values rather than subtracting them, which could overflow for far-apart
// ints.
int int_cmp(const void *a, const void *b) {
  const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The sentinel is the one node whose links point at itself.
bool is_nil(const rbtree_t *n) { return n->left == n; }

// Reads the key pointer stored at the start of every node.
int key_of(const void *node) {
  return *static_cast<const int *>(static_cast<const rbtree_t *>(node)->key);
}

// Checks links, order and the red-black rules below n; returns the black
// height, or -1 after a failed expectation.
int check_subtree(const rbtree_t *n, const rbtree_t *parent) {
  // A missing child adds a black height of 1, the black sentinel.
  if (is_nil(n))
    return 1;
  EXPECT_EQ(n->parent, parent) << key_of(n);
  if (!is_nil(n->left)) {
    EXPECT_LT(key_of(n->left), key_of(n));
  }
  if (!is_nil(n->right)) {
    EXPECT_GT(key_of(n->right), key_of(n));
  }
  if (n->color == Red) {
    EXPECT_EQ(n->left->color, Black) << key_of(n);
    EXPECT_EQ(n->right->color, Black) << key_of(n);
  }
  const int l = check_subtree(n->left, n), r = check_subtree(n->right, n);
  EXPECT_EQ(l, r) << "black heights differ below " << key_of(n);
  // -1 passes up once any check has failed. A black node with two missing children returns 1 + 1 =
  // 2.
  return l < 0 || l != r ? -1 : l + (n->color == Black ? 1 : 0);
}

// The keys in order, walking with tree_minimum and tree_successor, after
// checking the whole tree.
std::vector<int> checked_keys(void *root) {
  std::vector<int> keys;
  if (root == nullptr)
    return keys;
  rbtree_t *r = static_cast<rbtree_t *>(root);
  if (is_nil(r))
    return keys;
  // The root must be black, and its parent must be the sentinel.
  EXPECT_EQ(r->color, Black);
  EXPECT_TRUE(is_nil(r->parent));
  // A positive result means no black-height mismatch anywhere, which would have given -1.
  EXPECT_GT(check_subtree(r, r->parent), 0);
  // The in-order walk stops at the sentinel, which tree_successor returns after the largest key.
  for (rbtree_t *n = tree_minimum(r); !is_nil(n); n = tree_successor(n))
    keys.push_back(key_of(n));
  return keys;
}

// The defaulted operator== lets a whole walk be compared with an expected vector.
struct Visit {
  int key;
  VISIT which;
  int depth;
  bool operator==(const Visit &) const = default;
};
// Shared by every test; each one clears it before the walk it checks.
std::vector<Visit> visits;
void record(const void *node, VISIT which, int depth) {
  visits.push_back({key_of(node), which, depth});
}

// Trace: 3 rotates at 1 (root 2). 4 recolours 1 and 3 black. 5 rotates at 3. 6 recolours 3 and 5
// black and 4 red. 7 rotates at 5, leaving 6 black over red 5 and 7.
TEST(RbTree, AscendingInsertsGiveTheBalancedShape) {
  int k[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  void *root = nullptr;
  for (int i = 1; i <= 7; ++i)
    ASSERT_NE(rbtsearch(&k[i], &root, int_cmp), nullptr);
  EXPECT_EQ(checked_keys(root), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  visits.clear();
  rbtwalk(root, record);
  // Root 2 (1, 4); 4 (3, 6); 6 (5, 7); the red nodes are 4, 5 and 7.
  const std::vector<Visit> want = {
      {2, preorder, 0},  {1, leaf, 1},      {2, postorder, 0}, {4, preorder, 1},
      {3, leaf, 2},      {4, postorder, 1}, {6, preorder, 2},  {5, leaf, 3},
      {6, postorder, 2}, {7, leaf, 3},      {6, endorder, 2},  {4, endorder, 1},
      {2, endorder, 0}};
  EXPECT_EQ(visits, want);
  std::string red;
  for (int i = 1; i <= 7; ++i)
    if (static_cast<rbtree_t *>(rbtfind(&k[i], &root, int_cmp))->color == Red)
      red += std::to_string(i);
  EXPECT_EQ(red, "457");
  rbtfree(&root, nullptr);
}

TEST(RbTree, ExistingKeyReturnsTheStoredNode) {
  int a = 5, b = 5;
  void *root = nullptr;
  void *n1 = rbtsearch(&a, &root, int_cmp);
  void *n2 = rbtsearch(&b, &root, int_cmp);
  EXPECT_EQ(n2, n1);
  // The key pointer is the node's first member, so the node can be read as an int**. The second
  // insert's &b was not stored.
  EXPECT_EQ(*static_cast<int **>(n2), &a); // the node begins with the key
  EXPECT_EQ(rbtfind(&b, &root, int_cmp), n1);
  rbtfree(&root, nullptr);
}

// 4 has children 3 and 6; its successor 5, the leftmost node under 6, leaves the tree. Its key
// moves into node 4's node.
TEST(RbTree, DeletingANodeWithTwoChildrenMovesTheSuccessorKey) {
  int k[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  void *root = nullptr;
  for (int i = 1; i <= 7; ++i)
    rbtsearch(&k[i], &root, int_cmp);
  void *node4 = rbtfind(&k[4], &root, int_cmp);
  const int four = 4;
  EXPECT_EQ(rbtdelete(&four, &root, int_cmp), &k[4]);
  EXPECT_EQ(static_cast<rbtree_t *>(node4)->key, &k[5]);
  EXPECT_EQ(rbtfind(&k[5], &root, int_cmp), node4);
  EXPECT_EQ(rbtfind(&four, &root, int_cmp), nullptr);
  EXPECT_EQ(rbtdelete(&four, &root, int_cmp), nullptr);
  EXPECT_EQ(checked_keys(root), (std::vector<int>{1, 2, 3, 5, 6, 7}));
  rbtfree(&root, nullptr);
}

// A fixed seed of 3 makes the three shuffled rounds repeat exactly. There are 600 keys per round.
TEST(RbTree, RandomInsertsAndDeletesKeepTheRules) {
  std::mt19937 gen(3);
  std::vector<int> keys(600);
  for (size_t i = 0; i < keys.size(); ++i)
    keys[i] = int(i);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(keys.begin(), keys.end(), gen);
    void *root = nullptr;
    std::set<int> model;
    for (size_t i = 0; i < keys.size(); ++i) {
      rbtsearch(&keys[i], &root, int_cmp);
      model.insert(keys[i]);
      // Delete some along the way, so fix-ups meet every shape.
      if (i % 3 == 2) {
        // i/2 never exceeds i, so the victim was inserted by this step. model says whether the
        // tree should still hold it.
        const int victim = keys[i / 2];
        const bool present = model.erase(victim) > 0;
        EXPECT_EQ(rbtdelete(&victim, &root, int_cmp) != nullptr, present);
      }
      // A full check every 50 steps keeps the test fast while still catching a broken fix-up close
      // to its cause.
      if (i % 50 == 0) {
        ASSERT_EQ(checked_keys(root),
                  std::vector<int>(model.begin(), model.end()));
      }
    }
    ASSERT_EQ(checked_keys(root), std::vector<int>(model.begin(), model.end()));
    std::vector<int> rest(model.begin(), model.end());
    std::shuffle(rest.begin(), rest.end(), gen);
    for (size_t i = 0; i < rest.size(); ++i) {
      EXPECT_NE(rbtdelete(&rest[i], &root, int_cmp), nullptr);
      if (i % 40 == 0)
        checked_keys(root);
    }
    // Empty again: the root is the sentinel, which every function takes as
    // an empty tree.
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(is_nil(static_cast<rbtree_t *>(root)));
    EXPECT_EQ(rbtfind(&keys[0], &root, int_cmp), nullptr);
    EXPECT_EQ(rbtdelete(&keys[0], &root, int_cmp), nullptr);
    visits.clear();
    rbtwalk(root, record);
    EXPECT_TRUE(visits.empty());
    rbtfree(&root, nullptr);
    EXPECT_EQ(root, nullptr);
  }
}

TEST(RbTree, WalkOfOneNodeAndOfAOneChildNode) {
  int a = 1, b = 2;
  void *root = nullptr;
  rbtsearch(&a, &root, int_cmp);
  visits.clear();
  rbtwalk(root, record);
  EXPECT_EQ(visits, (std::vector<Visit>{{1, leaf, 0}}));
  rbtsearch(&b, &root, int_cmp);
  visits.clear();
  rbtwalk(root, record);
  EXPECT_EQ(visits, (std::vector<Visit>{{1, preorder, 0},
                                        {1, postorder, 0},
                                        {2, leaf, 1},
                                        {1, endorder, 0}}));
  visits.clear();
  rbtwalk(nullptr, record);
  EXPECT_TRUE(visits.empty());
  rbtfree(&root, nullptr);
}

// Counts free_int calls so the test can prove each key is freed exactly once.
int freed_keys = 0;
void free_int(void *p) {
  ++freed_keys;
  delete static_cast<int *>(p);
}

TEST(RbTree, FreeCallsFreeKeyOnceForEveryKeyAndLeavesNull) {
  void *root = nullptr;
  // 37 and 100 share no factor, so (i*37)%100 gives each of 0..99 once. All 100 allocated keys are
  // stored.
  for (int i = 0; i < 100; ++i)
    rbtsearch(new int((i * 37) % 100), &root, int_cmp);
  freed_keys = 0;
  rbtfree(&root, free_int);
  EXPECT_EQ(freed_keys, 100);
  EXPECT_EQ(root, nullptr);
  // root is NULL now, which root_of reads as the sentinel, so the loop never runs.
  rbtfree(&root, free_int); // an empty tree frees nothing
  EXPECT_EQ(freed_keys, 100);

  // The shared sentinel survives for the next tree.
  int k[3] = {3, 1, 2};
  // 3, 1, 2 puts 2 as an inner grandchild, so insert_fixup rotates twice. This shows the sentinel
  // was not left damaged by the earlier tree.
  for (int &x : k)
    rbtsearch(&x, &root, int_cmp);
  EXPECT_EQ(checked_keys(root), (std::vector<int>{1, 2, 3}));
  rbtfree(&root, nullptr);
}

} // namespace
