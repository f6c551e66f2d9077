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

void *rbtsearch(void *key, void **root, rbt_cmp_t compar);
void *rbtfind(const void *key, void *const *root, rbt_cmp_t compar);
void *rbtdelete(const void *key, void **root, rbt_cmp_t compar);
void rbtwalk(const void *root,
             void (*action)(const void *node, VISIT which, int depth));
void rbtfree(void **root, void (*free_key)(void *));
