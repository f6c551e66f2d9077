// String hash keys and the open-addressing double-hashing table: twin-prime
// bucket counts, a cap on collisions per insertion, Brent-style shortening
// of probe paths, and growth by re-insertion into a larger table.
#include "util/hashtab.h"

#include "util/msg.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Process-wide code of the last failure; successful calls leave it alone.
int dh_errno = 0;

// The arena's fixed header; the buckets follow it in the same block.
struct dh_header {
  unsigned long used;
  unsigned long total;
  unsigned long allowed;
};

// Bucket counts stay below 2^32: see dhcreate.
constexpr unsigned long max_buckets = 0xFFFFFFFFUL;

void *const deleted_bucket =
    reinterpret_cast<void *>(~static_cast<std::uintptr_t>(0));

dh_header *header_of(const void *arena) {
  return static_cast<dh_header *>(const_cast<void *>(arena));
}

void **buckets_of(const void *arena) {
  return reinterpret_cast<void **>(header_of(arena) + 1);
}

// Double hashing: the first bucket is key mod N and the step
// 1 + key mod (N - 2) lies in 1..N-2, so with N prime every bucket is
// visited once in N probes.
unsigned long first_ndx(unsigned long key, unsigned long n) { return key % n; }
unsigned long step_of(unsigned long key, unsigned long n) {
  return 1 + key % (n - 2);
}

// Looks up data along key's probe sequence, passing deleted buckets; the
// index of the bucket holding its equal, or n when absent.
unsigned long find_ndx(const void *data, const void *arena, unsigned long key,
                       dh_key_cmp_t key_cmp) {
  const unsigned long n = header_of(arena)->total;
  void **bucket = buckets_of(arena);
  const unsigned long step = step_of(key, n);
  unsigned long ndx = first_ndx(key, n);
  for (unsigned long probe = 0; probe < n; ++probe) {
    if (bucket[ndx] == nullptr)
      return n;
    if (bucket[ndx] != deleted_bucket && key_cmp(data, bucket[ndx]) == 0)
      return ndx;
    ndx = apply_delta_ndx(ndx, step, n);
  }
  return n;
}

// Looks at most max_steps buckets ahead of ndx along the own probe
// sequence of the element stored there for an empty or deleted bucket;
// its index, or n when there is none.
unsigned long find_free_probe_slot(void **bucket, unsigned long n,
                                   unsigned long ndx, unsigned long max_steps,
                                   dh_calc_key_t calc_key) {
  const unsigned long step = step_of(calc_key(bucket[ndx]), n);
  for (unsigned long s = 0; s < max_steps; ++s) {
    ndx = apply_delta_ndx(ndx, step, n);
    if (bucket[ndx] == nullptr || bucket[ndx] == deleted_bucket)
      return ndx;
  }
  return n;
}

// Brent's improvement: the first of the first c - 1 elements on the new
// element's path that can step ahead on its own sequence (within what is
// left of the c probes) moves, and its bucket is freed for the new element.
// The path is the probe sequence from start, so it is recomputed rather
// than stored. Returns the freed bucket's index, or n.
unsigned long shorten_probe_path(void **bucket, unsigned long n,
                                 unsigned long start, unsigned long step,
                                 unsigned long c, dh_calc_key_t calc_key) {
  unsigned long ndx = start;
  for (unsigned long pos = 0; pos + 1 < c; ++pos) {
    const unsigned long to =
        find_free_probe_slot(bucket, n, ndx, c - pos - 1, calc_key);
    if (to != n) {
      bucket[to] = bucket[ndx];
      return ndx;
    }
    ndx = apply_delta_ndx(ndx, step, n);
  }
  return n;
}

} // namespace

unsigned long strhkey(const char *str) {
  PRECONDITION(str != nullptr);
  if (debug_flag) {
    debugf("%s( [%s] )\n", "strhkey", str);
    trace_start("strhkey");
  }
  unsigned long h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(str);
       *p != 0; ++p)
    h = hkey_add_char(h, *p);
  if (debug_flag)
    trace_end_lu("strhkey", h);
  return h;
}

unsigned long aschkey(const char *ptr, size_t len, unsigned long start) {
  PRECONDITION(ptr != nullptr || len == 0);
  if (debug_flag) {
    debugf("%s( [%*.*s], %u, %lu )\n", "aschkey", static_cast<int>(len),
           static_cast<int>(len), ptr != nullptr ? ptr : "",
           static_cast<unsigned>(len), start);
    trace_start("aschkey");
  }
  unsigned long h = start;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(ptr);
  for (size_t i = 0; i < len; ++i)
    h = hkey_add_char(h, p[i]);
  if (debug_flag)
    trace_end_lu("aschkey", h);
  return h;
}

unsigned long apply_delta_ndx(unsigned long ndx, unsigned long delta_ndx,
                              unsigned long n) {
  PRECONDITION(ndx <= ~0UL - delta_ndx);
  const unsigned long next = ndx + delta_ndx;
  return next >= n ? next - n : next;
}

int prime_witness(unsigned long a, unsigned long n) {
  // n stays below 2^32, so every product below fits 64 bits.
  const std::uint32_t m = static_cast<std::uint32_t>(n - 1);
  int top = 31;
  while (top > 0 && (m & (std::uint32_t{1} << top)) == 0)
    --top;
  unsigned long d = 1;
  for (int bit = top; bit >= 0; --bit) {
    const unsigned long x = d;
    d = d * d % n;
    if (d == 1 && x != 1 && x != m)
      return 1; // a non-trivial square root of 1
    if ((m & (std::uint32_t{1} << bit)) != 0)
      d = d * a % n;
  }
  return d != 1 ? 1 : 0;
}

int is_prime(unsigned long n, unsigned short trials) {
  if (n < 2)
    return 0;
  if (n == 2)
    return 1;
  if (trials == 0)
    trials = 10;
  for (unsigned short t = 0; t < trials; ++t) {
    const unsigned long a = static_cast<unsigned long>(lrand48()) % (n - 2) + 1;
    if (prime_witness(a, n))
      return 0;
  }
  return 1;
}

void *dhcreate(unsigned long size, unsigned long allowed) {
  // N is the larger member of the first pair of twin primes from size on.
  // The primality test only holds below 2^32 (32 GiB of buckets), so a
  // larger table is refused as out of memory.
  unsigned long n = size | 1;
  bool previous_passed = false;
  for (;; n += 2) {
    if (n >= max_buckets) {
      dh_errno = 1;
      return nullptr;
    }
    const bool passed = is_prime(n, 5) != 0;
    if (passed && previous_passed)
      break;
    previous_passed = passed;
  }
  void *arena = std::calloc(1, sizeof(dh_header) + n * sizeof(void *));
  if (arena == nullptr) {
    dh_errno = 1;
    return nullptr;
  }
  dh_header *h = header_of(arena);
  h->used = 0;
  h->total = n;
  h->allowed = allowed != 0 ? allowed : n;
  return arena;
}

void *dhsearch(const void *data, void *arena, dh_calc_key_t calc_key,
               dh_key_cmp_t key_cmp) {
  PRECONDITION(data != nullptr);
  PRECONDITION(data != deleted_bucket);
  PRECONDITION(arena != nullptr);
  PRECONDITION(calc_key != 0);
  PRECONDITION(key_cmp != 0);
  dh_header *h = header_of(arena);
  void **bucket = buckets_of(arena);
  const unsigned long n = h->total;
  const unsigned long allowed = h->allowed;
  const unsigned long key = calc_key(data);
  const unsigned long start = first_ndx(key, n);
  const unsigned long step = step_of(key, n);

  // Walk until data's equal or an empty bucket, noting the first deleted
  // bucket; i is the empty bucket's probe number (buckets passed).
  unsigned long ndx = start;
  unsigned long i = n;
  unsigned long target = n;
  unsigned long first_deleted = n, deleted_ndx = n;
  for (unsigned long probe = 0; probe < n; ++probe) {
    void *b = bucket[ndx];
    if (b == nullptr) {
      i = probe;
      target = ndx;
      break;
    }
    if (b == deleted_bucket) {
      if (first_deleted == n) {
        first_deleted = probe;
        deleted_ndx = ndx;
      }
    } else if (key_cmp(data, b) == 0) {
      return &bucket[ndx];
    }
    ndx = apply_delta_ndx(ndx, step, n);
  }
  // A deleted bucket within the allowed probes is reused.
  if (first_deleted != n && first_deleted < allowed) {
    i = first_deleted + 1;
    target = deleted_ndx;
  }
  if (target == n || i >= n) {
    dh_errno = 2;
    return nullptr;
  }
  if (i > 1) {
    const unsigned long c = allowed < i ? allowed : i;
    const unsigned long freed =
        shorten_probe_path(bucket, n, start, step, c, calc_key);
    if (freed != n)
      target = freed;
    else if (i > allowed) {
      dh_errno = 2;
      return nullptr;
    }
  }
  bucket[target] = const_cast<void *>(data);
  ++h->used;
  return &bucket[target];
}

int copy_hash(void *to, const void *from, dh_calc_key_t calc_key,
              dh_key_cmp_t key_cmp) {
  PRECONDITION(to != nullptr);
  PRECONDITION(from != nullptr);
  PRECONDITION(calc_key != 0);
  PRECONDITION(key_cmp != 0);
  const unsigned long n = header_of(from)->total;
  void **bucket = buckets_of(from);
  for (unsigned long ndx = 0; ndx < n; ++ndx)
    if (dhbucket_used(bucket[ndx]) &&
        dhsearch(bucket[ndx], to, calc_key, key_cmp) == nullptr)
      return -1;
  return 0;
}

void *grow_hash(const void *old, dh_calc_key_t calc_key, dh_key_cmp_t key_cmp) {
  PRECONDITION(old != nullptr);
  PRECONDITION(calc_key != 0);
  PRECONDITION(key_cmp != 0);
  const unsigned long n = header_of(old)->total;
  const unsigned long allowed = header_of(old)->allowed;
  for (unsigned long thirds = 1; thirds <= 3; ++thirds) {
    void *bigger = dhcreate(n + thirds * (n / 3), allowed);
    if (bigger == nullptr)
      return nullptr;
    if (copy_hash(bigger, old, calc_key, key_cmp) == 0)
      return bigger;
    std::free(bigger);
    if (dh_errno != 2)
      return nullptr;
  }
  return nullptr;
}

void *dhesearch(const void *data, void **arena, dh_calc_key_t calc_key,
                dh_key_cmp_t key_cmp) {
  PRECONDITION(data != nullptr);
  PRECONDITION(arena != nullptr);
  PRECONDITION(*arena != nullptr);
  PRECONDITION(calc_key != 0);
  PRECONDITION(key_cmp != 0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    void *found = dhsearch(data, *arena, calc_key, key_cmp);
    if (found != nullptr || dh_errno != 2)
      return found;
    void *bigger = grow_hash(*arena, calc_key, key_cmp);
    if (bigger == nullptr)
      return nullptr;
    std::free(*arena);
    *arena = bigger;
  }
  return nullptr;
}

void *dhfind(const void *data, const void *arena, unsigned long key,
             dh_key_cmp_t key_cmp) {
  PRECONDITION(data != nullptr);
  PRECONDITION(arena != nullptr);
  PRECONDITION(key_cmp != 0);
  const unsigned long ndx = find_ndx(data, arena, key, key_cmp);
  return ndx == header_of(arena)->total ? nullptr : &buckets_of(arena)[ndx];
}

void *dhdelete(const void *data, const void *arena, unsigned long key,
               dh_key_cmp_t key_cmp) {
  PRECONDITION(data != nullptr);
  PRECONDITION(arena != nullptr);
  PRECONDITION(key_cmp != 0);
  const unsigned long ndx = find_ndx(data, arena, key, key_cmp);
  if (ndx == header_of(arena)->total)
    return nullptr;
  void **bucket = buckets_of(arena);
  void *element = bucket[ndx];
  bucket[ndx] = deleted_bucket;
  return element;
}

int dherror(void) { return dh_errno; }

unsigned long dhused_buckets(void *arena) {
  PRECONDITION(arena != nullptr);
  return header_of(arena)->used;
}

unsigned long dhtotal_buckets(void *arena) {
  PRECONDITION(arena != nullptr);
  return header_of(arena)->total;
}

unsigned long dhallowed_collisions(void *arena) {
  PRECONDITION(arena != nullptr);
  return header_of(arena)->allowed;
}

void dhtable(const void *arena, const void **table, unsigned long *nel) {
  PRECONDITION(arena != nullptr);
  PRECONDITION(table != nullptr);
  PRECONDITION(nel != nullptr);
  *table = buckets_of(arena);
  *nel = header_of(arena)->total;
}

bool dhbucket_used(const void *bucket) {
  return bucket != nullptr && bucket != deleted_bucket;
}
