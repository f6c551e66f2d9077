// String hash keys and the double-hashing table of caller-owned pointers.
// The key values are part of the file layout: partition files are named by
// strhkey modulo the slot count, so the arithmetic below must never change.
//
// A table ("arena") is one malloc'ed block: the used-bucket count, the
// bucket count N (the larger of a pair of twin primes), the allowed
// collisions, then N buckets. A bucket is NULL (empty), the all-ones
// pointer (deleted) or a caller's element. The caller frees the arena with
// one free(); the elements are never owned by the table.
#pragma once

#include <cstddef>

// One step of the string hash: shift in a byte and fold bits 28-31 back
// into the low byte. Bits above 31 are kept, never cleared.
inline unsigned long hkey_add_char(unsigned long h, unsigned char byte) {
  h = (h << 4) + byte;
  const unsigned long g = h & 0xF0000000UL;
  if (g != 0) {
    h ^= g >> 24;
    h ^= g;
  }
  return h;
}

// The key of a NUL-terminated text (bytes taken unsigned).
unsigned long strhkey(const char *str);
// The key of len bytes (NUL bytes included), continuing from start, so a
// text fed in pieces hashes like the whole.
unsigned long aschkey(const char *ptr, size_t len, unsigned long start);

typedef unsigned long (*dh_calc_key_t)(const void *);
typedef int (*dh_key_cmp_t)(const void *, const void *);

// A new empty table of at least size buckets; allowed 0 means N. NULL with
// error 1 when out of memory.
void *dhcreate(unsigned long size, unsigned long allowed);
// Finds data (or its equal under key_cmp) or inserts it; returns the
// address of its bucket, or NULL with error 2 (no free bucket within the
// allowed collisions) or 1.
void *dhsearch(const void *data, void *arena, dh_calc_key_t calc_key,
               dh_key_cmp_t key_cmp);
// dhsearch that grows the table on error 2, replacing (and freeing) the
// caller's *arena; NULL when three searches and growths do not help.
void *dhesearch(const void *data, void **arena, dh_calc_key_t calc_key,
                dh_key_cmp_t key_cmp);
// The bucket holding data's equal under the caller's key, or NULL.
void *dhfind(const void *data, const void *arena, unsigned long key,
             dh_key_cmp_t key_cmp);
// Marks data's equal deleted and returns it, or NULL when absent. The used
// count is not lowered.
void *dhdelete(const void *data, const void *arena, unsigned long key,
               dh_key_cmp_t key_cmp);
// The code of the last failure (1 memory, 2 no room); never reset.
int dherror(void);
unsigned long dhused_buckets(void *arena);
unsigned long dhtotal_buckets(void *arena);
unsigned long dhallowed_collisions(void *arena);
// Hands out the bucket array and its length N.
void dhtable(const void *arena, const void **table, unsigned long *nel);
// True when a bucket value holds an element (neither empty nor deleted).
bool dhbucket_used(const void *bucket);

// Inserts every element of from into to, in bucket order: 0, or -1 at the
// first failed insertion.
int copy_hash(void *to, const void *from, dh_calc_key_t calc_key,
              dh_key_cmp_t key_cmp);
// A new table about a third, two thirds or the whole larger again, the
// first that takes every element of old; NULL when none does (old intact).
void *grow_hash(const void *old, dh_calc_key_t calc_key, dh_key_cmp_t key_cmp);
// The next probe index: ndx + delta_ndx, wrapped below n.
unsigned long apply_delta_ndx(unsigned long ndx, unsigned long delta_ndx,
                              unsigned long n);
// Probabilistic primality test with trials random bases (0 means 10) drawn
// from the never-seeded lrand48, so runs repeat. n must be below 2^32.
int is_prime(unsigned long n, unsigned short trials);
// 1 when a proves n composite.
int prime_witness(unsigned long a, unsigned long n);
