// Four in-memory sorts of fixed-size elements, each with its own fixed
// order of equal elements, and three binary searches over sorted arrays.
#pragma once

#include <cstddef>

typedef int (*sort_cmp_t)(const void *, const void *);

int insertion_sort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp);
int shell_sort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp);
int heap_sort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp);
int merge_sort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp);

// First element equal to key (NULL when none); then the next equal one.
void *nubsearch(const void *key, const void *base, size_t nmemb, size_t size,
                sort_cmp_t compare_func);
void *nubsearch_next(const void *previous_returned_element, const void *base,
                     size_t nmemb, size_t size, sort_cmp_t compare_func);
// The equal element, else the greatest below key, else the first.
void *psearch(const void *key, const void *base, size_t nmemb, size_t size,
              sort_cmp_t compar);
