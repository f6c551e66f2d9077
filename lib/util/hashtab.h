// String hash keys and the double-hashing table of caller-owned pointers.
// The key values are part of the file layout: partition files are named by
// strhkey modulo the slot count.
#pragma once

#include <cstddef>

unsigned long strhkey(const char *str);
unsigned long aschkey(const char *ptr, size_t len, unsigned long start);
unsigned long hkey_add_char(unsigned long h, unsigned char byte);

typedef unsigned long (*dh_calc_key_t)(const void *);
typedef int (*dh_key_cmp_t)(const void *, const void *);

void *dhcreate(unsigned long size, unsigned long allowed);
void *dhsearch(const void *data, void *arena, dh_calc_key_t calc_key,
               dh_key_cmp_t key_cmp);
void *dhesearch(const void *data, void **arena, dh_calc_key_t calc_key,
                dh_key_cmp_t key_cmp);
void *dhfind(const void *data, const void *arena, unsigned long key,
             dh_key_cmp_t key_cmp);
void *dhdelete(const void *data, const void *arena, unsigned long key,
               dh_key_cmp_t key_cmp);
int dherror(void);
unsigned long dhused_buckets(void *arena);
unsigned long dhtotal_buckets(void *arena);
unsigned long dhallowed_collisions(void *arena);
void dhtable(const void *arena, const void **table, unsigned long *nel);
bool dhbucket_used(const void *bucket);
