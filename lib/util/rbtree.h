// Red-black tree of caller-owned keys with the tsearch calling convention:
// the caller holds the root as a void *, and returned nodes begin with the
// key pointer.
#pragma once

#include <search.h>

typedef enum rbcolor { Red = 0, Black = 1 } rbcolor_t;

typedef struct rbtree {
  void *key;
  struct rbtree *parent;
  struct rbtree *left;
  struct rbtree *right;
  int color;
} rbtree_t;

typedef int (*rbt_cmp_t)(const void *, const void *);

// Missing children and the root's parent point at one shared sentinel node
// (black, null key, links to itself), never at NULL. An empty tree's root is
// NULL or the sentinel. The functions are not reentrant: a deletion writes
// the shared sentinel. compar(key, node key) gets the searched key first.

// The node holding key, inserting it (a new node) when absent; NULL when
// no memory. An existing node is returned unchanged: key is not stored.
void *rbtsearch(void *key, void **root, rbt_cmp_t compar);
// The node holding key, or NULL.
void *rbtfind(const void *key, void *const *root, rbt_cmp_t compar);
// Removes key and returns the key pointer that was stored for it, or NULL.
// May move the successor's key into the deleted key's node, so callers keep
// keys, not nodes, across deletions.
void *rbtdelete(const void *key, void **root, rbt_cmp_t compar);
// Visits the tree whose root node is root like twalk: leaf for a node
// without children, else preorder, postorder and endorder around them.
void rbtwalk(const void *root,
             void (*action)(const void *node, VISIT which, int depth));
// Frees every node, calls free_key (when given) on every key, sets *root
// to NULL.
void rbtfree(void **root, void (*free_key)(void *));

// The leftmost node below node (node itself when it has no left child).
rbtree_t *tree_minimum(rbtree_t *node);
// The next node in key order, or the sentinel after the last one.
rbtree_t *tree_successor(rbtree_t *node);
