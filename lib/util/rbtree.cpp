// Red-black tree of caller-owned keys with the tsearch calling convention.
// Every missing child and the root's parent is the one static sentinel, so
// the fix-ups never test for NULL; the sentinel's parent is borrowed during
// a deletion's fix-up, which is why no two trees may change at once.
#include "util/rbtree.h"

#include "util/msg.h"

#include <cstdlib>

namespace {

// The sentinel has a null key, points at itself through all three links, and is black. A missing
// uncle therefore counts as black in insert_fixup, and the root's parent is never red.
rbtree_t sentinel = {nullptr, &sentinel, &sentinel, &sentinel, Black};
rbtree_t *const nil = &sentinel;

// The root node held by the caller's pointer; nil for an empty tree.
rbtree_t *root_of(void *const *root) {
  // A caller's NULL is read as the sentinel, so an empty tree needs no special case below.
  return *root == nullptr ? nil : static_cast<rbtree_t *>(*root);
}

// Puts child in place of node under node's parent (or as the root).
void replace_child(void **root, rbtree_t *node, rbtree_t *child) {
  // Only the root has the sentinel as its parent.
  if (node->parent == nil)
    *root = child;
  else if (node == node->parent->left)
    node->parent->left = child;
  else
    node->parent->right = child;
}

// node's right child r takes node's place, and r's former left subtree becomes node's right. This
// keeps key order, since node < that subtree < r.
void rotate_left(void **root, rbtree_t *node) {
  rbtree_t *r = node->right;
  node->right = r->left;
  // The sentinel's parent is left alone here when the moved subtree is empty.
  if (r->left != nil)
    r->left->parent = node;
  r->parent = node->parent;
  replace_child(root, node, r);
  r->left = node;
  node->parent = r;
}

void rotate_right(void **root, rbtree_t *node) {
  rbtree_t *l = node->left;
  node->left = l->right;
  if (l->right != nil)
    l->right->parent = node;
  l->parent = node->parent;
  replace_child(root, node, l);
  l->right = node;
  node->parent = l;
}

// Runs while node and its parent are both red. A red uncle is fixed by recolouring, and the check
// repeats two levels up. Otherwise one or two rotations make the parent black and end the loop.
void insert_fixup(void **root, rbtree_t *node) {
  while (node != *root && node->parent->color == Red) {
    rbtree_t *parent = node->parent;
    rbtree_t *grand = parent->parent;
    if (parent == grand->left) {
      rbtree_t *uncle = grand->right;
      if (uncle->color == Red) {
        parent->color = Black;
        uncle->color = Black;
        grand->color = Red;
        node = grand;
        continue;
      }
      // An inner grandchild is first rotated to the outer side, so the single rotation at grand
      // below restores order and colours.
      if (node == parent->right) {
        node = parent;
        rotate_left(root, node);
      }
      node->parent->color = Black;
      node->parent->parent->color = Red;
      rotate_right(root, node->parent->parent);
    } else {
      rbtree_t *uncle = grand->left;
      if (uncle->color == Red) {
        parent->color = Black;
        uncle->color = Black;
        grand->color = Red;
        node = grand;
        continue;
      }
      if (node == parent->left) {
        node = parent;
        rotate_right(root, node);
      }
      node->parent->color = Black;
      node->parent->parent->color = Red;
      rotate_left(root, node->parent->parent);
    }
  }
  // Recolouring may have left the root red; making it black adds one to every black height at
  // once.
  static_cast<rbtree_t *>(*root)->color = Black;
}

// x carries one extra black left by the removed black node. Each pass either moves it up to parent
// or, by rotations, absorbs it and sets x to the root to end the loop.
void delete_fixup(void **root, rbtree_t *x) {
  while (x != *root && x->color == Black) {
    rbtree_t *parent = x->parent;
    if (x == parent->left) {
      rbtree_t *w = parent->right;
      // A red sibling is rotated above parent, which turns the case into one with a black sibling.
      if (w->color == Red) {
        w->color = Black;
        parent->color = Red;
        rotate_left(root, parent);
        w = parent->right;
      }
      // With both nephews black the sibling turns red and the extra black moves to parent. A red
      // parent ends the loop and is made black at the end.
      if (w->left->color == Black && w->right->color == Black) {
        w->color = Red;
        x = parent;
        continue;
      }
      if (w->right->color == Black) {
        w->left->color = Black;
        w->color = Red;
        rotate_right(root, w);
        w = parent->right;
      }
      w->color = parent->color;
      parent->color = Black;
      w->right->color = Black;
      rotate_left(root, parent);
      // After this rotation the rules hold, and setting x to the root stops the loop.
      x = static_cast<rbtree_t *>(*root);
    } else {
      rbtree_t *w = parent->left;
      if (w->color == Red) {
        w->color = Black;
        parent->color = Red;
        rotate_right(root, parent);
        w = parent->left;
      }
      if (w->right->color == Black && w->left->color == Black) {
        w->color = Red;
        x = parent;
        continue;
      }
      if (w->left->color == Black) {
        w->right->color = Black;
        w->color = Red;
        rotate_left(root, w);
        w = parent->left;
      }
      w->color = parent->color;
      parent->color = Black;
      w->left->color = Black;
      rotate_right(root, parent);
      x = static_cast<rbtree_t *>(*root);
    }
  }
  x->color = Black;
}

rbtree_t *find_node(const void *key, rbtree_t *node, rbt_cmp_t compar) {
  while (node != nil) {
    const int c = compar(key, node->key);
    if (c == 0)
      return node;
    node = c < 0 ? node->left : node->right;
  }
  // A missing key gives NULL, not the sentinel, as the tsearch convention expects.
  return nullptr;
}

void walk(const rbtree_t *node,
          void (*action)(const void *node, VISIT which, int depth), int depth) {
  // As in twalk, a node without children gets only leaf. Others get postorder between their
  // subtrees even when one of them is missing.
  if (node->left == nil && node->right == nil) {
    action(node, leaf, depth);
    return;
  }
  action(node, preorder, depth);
  if (node->left != nil)
    walk(node->left, action, depth + 1);
  action(node, postorder, depth);
  if (node->right != nil)
    walk(node->right, action, depth + 1);
  action(node, endorder, depth);
}

} // namespace

rbtree_t *tree_minimum(rbtree_t *node) {
  PRECONDITION(node != nullptr);
  while (node->left != nil)
    node = node->left;
  return node;
}

rbtree_t *tree_successor(rbtree_t *node) {
  PRECONDITION(node != nullptr);
  if (node->right != nil)
    return tree_minimum(node->right);
  // Climbs until it comes up from a left child. Past the largest key this reaches the root's
  // parent, the sentinel.
  rbtree_t *up = node->parent;
  while (up != nil && node == up->right) {
    node = up;
    up = up->parent;
  }
  return up;
}

void *rbtsearch(void *key, void **root, rbt_cmp_t compar) {
  PRECONDITION(root != nullptr);
  PRECONDITION(compar != 0);
  if (*root == nullptr)
    *root = nil;
  rbtree_t *parent = nil;
  rbtree_t *node = root_of(root);
  // c keeps the last comparison, which decides which side of parent takes the new node.
  int c = 0;
  while (node != nil) {
    c = compar(key, node->key);
    if (c == 0)
      return node;
    parent = node;
    node = c < 0 ? node->left : node->right;
  }
  rbtree_t *fresh = static_cast<rbtree_t *>(std::malloc(sizeof(rbtree_t)));
  if (fresh == nullptr)
    return nullptr;
  *fresh = rbtree_t{key, parent, nil, nil, Red};
  if (parent == nil)
    *root = fresh;
  else if (c < 0)
    parent->left = fresh;
  else
    parent->right = fresh;
  insert_fixup(root, fresh);
  return fresh;
}

void *rbtfind(const void *key, void *const *root, rbt_cmp_t compar) {
  PRECONDITION(root != nullptr);
  PRECONDITION(compar != 0);
  return find_node(key, root_of(root), compar);
}

void *rbtdelete(const void *key, void **root, rbt_cmp_t compar) {
  PRECONDITION(root != nullptr);
  PRECONDITION(compar != 0);
  rbtree_t *z = find_node(key, root_of(root), compar);
  if (z == nullptr)
    return nullptr;
  // Saved before z's key may be overwritten by its successor's.
  void *removed_key = z->key;
  // y is the node that leaves the tree: z itself, or z's successor whose
  // key then moves into z.
  rbtree_t *y =
      (z->left == nil || z->right == nil) ? z : tree_minimum(z->right);
  // When y has no children, x is the sentinel. Setting its parent next lets delete_fixup find
  // parent and sibling from it.
  rbtree_t *x = y->left != nil ? y->left : y->right;
  x->parent = y->parent; // may borrow the sentinel's parent for the fix-up
  replace_child(root, y, x);
  if (y != z)
    z->key = y->key;
  // Removing a red node leaves every black height as it was.
  if (y->color == Black)
    delete_fixup(root, x);
  // y is freed, not z, so when the keys moved, z's node stays in the tree under the successor's
  // key.
  std::free(y);
  return removed_key;
}

void rbtwalk(const void *root,
             void (*action)(const void *node, VISIT which, int depth)) {
  PRECONDITION(action != 0);
  // A tree emptied by deletions holds the sentinel as its root, and that counts as empty here.
  if (root == nullptr || root == nil)
    return;
  walk(static_cast<const rbtree_t *>(root), action, 0);
}

void rbtfree(void **root, void (*free_key)(void *)) {
  PRECONDITION(root != nullptr);
  // Without recursion: descend to a node without children, free it, and
  // go on from its parent until the root's parent (the sentinel).
  rbtree_t *node = root_of(root);
  // Example with root 2 and children 1 and 3: go to 1, free it, back to 2, go right to 3, free it,
  // back to 2, free it; its parent is the sentinel, so the loop ends.
  while (node != nil) {
    if (node->left != nil) {
      // The leftmost node has no left child, so the next pass either goes right or frees it.
      node = tree_minimum(node);
      continue;
    }
    if (node->right != nil) {
      node = node->right;
      continue;
    }
    rbtree_t *parent = node->parent;
    // Unlinking the freed node makes its parent look childless when the loop returns to it.
    if (parent != nil) {
      if (parent->left == node)
        parent->left = nil;
      else
        parent->right = nil;
    }
    if (free_key != nullptr)
      free_key(node->key);
    std::free(node);
    node = parent;
  }
  *root = nullptr;
}
