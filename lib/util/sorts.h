// Four in-memory sorts of fixed-size elements, each with its own fixed
// order of equal elements, and three binary searches over sorted arrays.
//
// The sort tool writes records with equal keys in the order the chosen
// sort leaves them, so each sort's treatment of equal elements is fixed:
// insertion_sort is stable; shell_sort, heap_sort and merge_sort each give
// their own, repeatable order. Elements are moved by copying size bytes.
#pragma once

#include <cstddef>

typedef int (*sort_cmp_t)(const void *, const void *);

// Each sort returns 0, or -1 when size is 0 (with nmemb >= 2) or its work
// space cannot be allocated (reported; the array is then unchanged).
// base and cmp must be non-null.
int insertion_sort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp);
int shell_sort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp);
int heap_sort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp);
// Keeps cmp in a static while it works: not reentrant, so cmp must not
// itself call merge_sort.
int merge_sort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp);

// Stable insertion sort with the caller's one-element work space save.
void internal_insertion_sort(void *base, size_t nmemb, size_t size,
                             sort_cmp_t cmp, void *save);

// First element equal to key (NULL when none); then the next equal one.
// Key and elements share one layout: the comparator gets (key, element) in
// nubsearch and (previous element, next element) in nubsearch_next.
void *nubsearch(const void *key, const void *base, size_t nmemb, size_t size,
                sort_cmp_t compare_func);
void *nubsearch_next(const void *previous_returned_element, const void *base,
                     size_t nmemb, size_t size, sort_cmp_t compare_func);
// The equal element, else the greatest below key, else the first; never
// NULL. nmemb and size must be positive.
void *psearch(const void *key, const void *base, size_t nmemb, size_t size,
              sort_cmp_t compar);
