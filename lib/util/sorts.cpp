// The four array sorts (insertion, shell, heap, and the straight two-way
// merge that reads runs from both ends) and the binary searches.
//
// Each algorithm is written once as a template over an element mover, so
// that the common element sizes (pointers above all: the sort tool sorts a
// table of record pointers) copy with a fixed-size memcpy the compiler
// inlines, while any other size takes the generic copy. The steps, and so
// the order in which equal elements end up, are the same for every size.
#include "util/sorts.h"

#include "util/msg.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

struct AnySize {
  size_t size;
  void copy(void *to, const void *from) const { std::memcpy(to, from, size); }
};

template <size_t N> struct FixedSize {
  static constexpr size_t size = N;
  void copy(void *to, const void *from) const { std::memcpy(to, from, N); }
};

// Calls body with the mover for size.
template <typename Body> void with_mover(size_t size, Body body) {
  switch (size) {
  case 4:
    body(FixedSize<4>{});
    break;
  case 8:
    body(FixedSize<8>{});
    break;
  case 16:
    body(FixedSize<16>{});
    break;
  default:
    body(AnySize{size});
    break;
  }
}

void *as_ptr(sort_cmp_t cmp) { return reinterpret_cast<void *>(cmp); }

// One insertion pass over the elements gap apart (gap 1 is the plain
// insertion sort). An element moves only past greater ones, so equal
// elements never pass each other within a pass.
template <typename M>
void gapped_insertion(char *base, size_t nmemb, M m, sort_cmp_t cmp, char *save,
                      size_t gap) {
  auto at = [&](size_t i) { return base + i * m.size; };
  for (size_t p = gap; p < nmemb; ++p) {
    m.copy(save, at(p));
    size_t hole = p;
    while (hole >= gap && cmp(at(hole - gap), save) > 0) {
      m.copy(at(hole), at(hole - gap));
      hole -= gap;
    }
    if (hole != p)
      m.copy(at(hole), save);
  }
}

// internal_insertion_sort with its trace, for any mover.
template <typename M>
void traced_insertion(char *base, size_t nmemb, M m, sort_cmp_t cmp,
                      void *save) {
  if (debug_flag) {
    debugf("%s( %p, %u, %u, %p, %p )\n", "internal_insertion_sort",
           static_cast<void *>(base), static_cast<unsigned>(nmemb),
           static_cast<unsigned>(m.size), as_ptr(cmp), save);
    trace_start("internal_insertion_sort");
  }
  gapped_insertion(base, nmemb, m, cmp, static_cast<char *>(save), 1);
  trace_end_void("internal_insertion_sort");
}

const size_t shell_gaps[] = {1391376, 463792, 198768, 86961, 33936, 13776,
                             4592,    1968,   861,    336,   112,   48,
                             21,      7,      3,      1,     0};

// Places saved into the heap 1..m at the hole k: the hole first sinks to a
// leaf along the larger children without looking at saved, then climbs
// back while its parent is smaller than saved.
template <typename M>
void siftup(char *base, M m, size_t k, size_t last, const char *saved,
            sort_cmp_t cmp) {
  auto at = [&](size_t pos) { return base + (pos - 1) * m.size; };
  size_t hole = k;
  for (size_t c = 2 * hole; c <= last; c = 2 * hole) {
    if (c < last && cmp(at(c + 1), at(c)) > 0)
      ++c;
    m.copy(at(hole), at(c));
    hole = c;
  }
  while (hole > k) {
    const size_t parent = hole / 2;
    if (cmp(at(parent), saved) >= 0)
      break;
    m.copy(at(hole), at(parent));
    hole = parent;
  }
  m.copy(at(hole), saved);
}

template <typename M>
void heap_sort_body(char *base, size_t n, M m, sort_cmp_t cmp, char *save) {
  auto at = [&](size_t pos) { return base + (pos - 1) * m.size; };
  for (size_t k = n / 2; k >= 1; --k) {
    m.copy(save, at(k));
    siftup(base, m, k, n, save, cmp);
  }
  m.copy(save, at(n));
  m.copy(at(n), at(1));
  for (size_t last = n - 1; last >= 2; --last) {
    siftup(base, m, 1, last, save, cmp);
    m.copy(save, at(last));
    m.copy(at(last), at(1));
  }
  m.copy(at(1), save);
}

// The caller's comparator while merge_sort builds its initial runs.
sort_cmp_t merge_cmp = nullptr;

// The opposite order of merge_cmp. Only the sign is turned: negating the
// value itself would overflow for INT_MIN.
int reverse_cmp(const void *a, const void *b) {
  const int c = merge_cmp(a, b);
  return c > 0 ? -1 : (c < 0 ? 1 : 0);
}

// Cuts the array into runs of 1 << shift laid out as the merge passes read
// them: ascending runs from the front, descending ones at the back (read
// backwards they ascend), the short left-over run in the middle.
template <typename M>
void make_initial_runs(char *base, size_t nmemb, M m, sort_cmp_t cmp,
                       char *work, long shift) {
  const size_t run = size_t{1} << shift;
  const size_t full = nmemb >> shift;
  const size_t left_over = nmemb & (run - 1);
  char *p = base;
  auto sort_run = [&](size_t count, sort_cmp_t order) {
    traced_insertion(p, count, m, order, work);
    p += count * m.size;
  };
  for (size_t r = 0; r < full / 2; ++r)
    sort_run(run, cmp);
  if (full % 2 != 0) {
    sort_run(run, cmp);
    if (left_over > 0)
      sort_run(left_over, reverse_cmp);
  } else if (left_over > 0) {
    sort_run(left_over, cmp);
  }
  for (size_t r = 0; r < full / 2; ++r)
    sort_run(run, reverse_cmp);
}

// One pass of the straight two-way merge with run length p, reading src
// (positions 1..n) and writing dst. The left run is read upwards from i,
// the right run downwards from j; merged runs are written alternately
// upwards from the left end and downwards from the right end, and the pass
// ends when the write position k meets the boundary l. On equal elements
// the left run goes first.
template <typename M>
void merge_pass(const char *src, char *dst, long n, long p, M m,
                sort_cmp_t cmp) {
  auto s = [&](long pos) { return src + (pos - 1) * long(m.size); };
  auto t = [&](long pos) { return dst + (pos - 1) * long(m.size); };
  long i = 1, j = n, k = 0, l = n + 1, d = 1, q = p, r = p;
  for (;;) {
    bool left_ended;
    for (;;) {
      if (cmp(s(i), s(j)) <= 0) {
        k += d;
        m.copy(t(k), s(i));
        ++i;
        if (--q == 0) {
          left_ended = true;
          break;
        }
      } else {
        k += d;
        m.copy(t(k), s(j));
        --j;
        if (--r == 0) {
          left_ended = false;
          break;
        }
      }
    }
    if (left_ended) { // the rest of the right run
      do {
        k += d;
        if (k == l)
          return;
        m.copy(t(k), s(j));
        --j;
      } while (--r > 0);
    } else { // the rest of the left run
      do {
        k += d;
        if (k == l)
          return;
        m.copy(t(k), s(i));
        ++i;
      } while (--q > 0);
    }
    // Switch sides; with at most p elements left they form a single run.
    for (;;) {
      q = r = p;
      d = -d;
      std::swap(k, l);
      if (j - i >= p)
        break;
      do {
        k += d;
        if (k == l)
          return;
        m.copy(t(k), s(i));
        ++i;
      } while (--q > 0);
    }
  }
}

template <typename M>
void internal_merge_sort(char *base, size_t nmemb, M m, sort_cmp_t cmp,
                         char *work, long shift) {
  char *src = base;
  char *dst = work;
  for (size_t p = size_t{1} << shift; p < nmemb; p *= 2) {
    merge_pass(src, dst, long(nmemb), long(p), m, cmp);
    std::swap(src, dst);
  }
  if (src != base) // the last pass wrote the work area
    std::memcpy(base, src, nmemb * m.size);
}

constexpr long merge_run_shift = 4; // initial runs of 16

// The checks, the trace and the work space that the four sorts share:
// body(base, mover, work) sorts once the work space of work_bytes exists.
template <typename Body>
int run_sort(const char *name, int malloc_line, void *base, size_t nmemb,
             size_t size, sort_cmp_t cmp, size_t work_bytes, Body body) {
  if (debug_flag) {
    debugf("%s( %p, %u, %u, %p )\n", name, base, static_cast<unsigned>(nmemb),
           static_cast<unsigned>(size), as_ptr(cmp));
    trace_start(name);
  }
  if (nmemb <= 1) {
    debugf("Not enough elements to sort.\n");
    return trace_end_d(name, 0);
  }
  if (size == 0) {
    debugf("Element size was zero.\n");
    return trace_end_d(name, -1);
  }
  char *work = static_cast<char *>(std::malloc(work_bytes));
  if (work == nullptr) {
    unix_error("malloc() failed", "", malloc_line);
    return trace_end_d(name, -1);
  }
  with_mover(size, [&](auto m) { body(static_cast<char *>(base), m, work); });
  std::free(work);
  return trace_end_d(name, 0);
}

} // namespace

void internal_insertion_sort(void *base, size_t nmemb, size_t size,
                             sort_cmp_t cmp, void *save) {
  PRECONDITION(base != nullptr || nmemb == 0);
  PRECONDITION(cmp != 0);
  PRECONDITION(save != nullptr);
  with_mover(size, [&](auto m) {
    traced_insertion(static_cast<char *>(base), nmemb, m, cmp, save);
  });
}

int insertion_sort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp) {
  PRECONDITION(base != nullptr);
  PRECONDITION(cmp != 0);
  return run_sort("insertion_sort", 62, base, nmemb, size, cmp, size,
                  [&](char *b, auto m, char *save) {
                    traced_insertion(b, nmemb, m, cmp, save);
                  });
}

int shell_sort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp) {
  PRECONDITION(base != nullptr);
  PRECONDITION(cmp != 0);
  return run_sort("shell_sort", 69, base, nmemb, size, cmp, size,
                  [&](char *b, auto m, char *save) {
                    for (const size_t *gap = shell_gaps; *gap != 0; ++gap)
                      if (*gap < nmemb)
                        gapped_insertion(b, nmemb, m, cmp, save, *gap);
                  });
}

int heap_sort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp) {
  PRECONDITION(base != nullptr);
  PRECONDITION(cmp != 0);
  return run_sort("heap_sort", 63, base, nmemb, size, cmp, size,
                  [&](char *b, auto m, char *save) {
                    heap_sort_body(b, nmemb, m, cmp, save);
                  });
}

int merge_sort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp) {
  PRECONDITION(base != nullptr);
  PRECONDITION(cmp != 0);
  return run_sort("merge_sort", 65, base, nmemb, size, cmp, nmemb * size,
                  [&](char *b, auto m, char *work) {
                    merge_cmp = cmp;
                    make_initial_runs(b, nmemb, m, cmp, work, merge_run_shift);
                    internal_merge_sort(b, nmemb, m, cmp, work,
                                        merge_run_shift);
                  });
}

void *nubsearch(const void *key, const void *base, size_t nmemb, size_t size,
                sort_cmp_t compare_func) {
  PRECONDITION(key != nullptr);
  PRECONDITION(base != nullptr || nmemb == 0);
  PRECONDITION(compare_func != 0);
  if (debug_flag) {
    debugf("%s( [%u], [%u] )\n", "nubsearch", static_cast<unsigned>(nmemb),
           static_cast<unsigned>(size));
    trace_start("nubsearch");
  }
  const char *found = static_cast<const char *>(
      std::bsearch(key, base, nmemb, size, compare_func));
  if (found == nullptr) {
    debugf("No array element matched.\n");
    return trace_end_p("nubsearch", nullptr);
  }
  // bsearch may land anywhere in a run of equal elements.
  const char *first = static_cast<const char *>(base);
  while (found > first && compare_func(key, found - size) == 0)
    found -= size;
  return trace_end_p("nubsearch", const_cast<char *>(found));
}

void *nubsearch_next(const void *previous_returned_element, const void *base,
                     size_t nmemb, size_t size, sort_cmp_t compare_func) {
  PRECONDITION(previous_returned_element != nullptr);
  PRECONDITION(base != nullptr);
  PRECONDITION(compare_func != 0);
  if (debug_flag) {
    debugf("%s( [%u], [%u] )\n", "nubsearch_next", static_cast<unsigned>(nmemb),
           static_cast<unsigned>(size));
    trace_start("nubsearch_next");
  }
  const char *prev = static_cast<const char *>(previous_returned_element);
  const char *end = static_cast<const char *>(base) + nmemb * size;
  if (prev + size >= end) {
    debugf("Reach physical end of array.\n");
    return trace_end_p("nubsearch_next", nullptr);
  }
  const char *next = prev + size;
  if (compare_func(prev, next) != 0) {
    debugf("Key value different.\n");
    return trace_end_p("nubsearch_next", nullptr);
  }
  debugf("Returning next array element.\n");
  return trace_end_p("nubsearch_next", const_cast<char *>(next));
}

void *psearch(const void *key, const void *base, size_t nmemb, size_t size,
              sort_cmp_t compar) {
  PRECONDITION(key != nullptr);
  PRECONDITION(base != nullptr);
  PRECONDITION(nmemb > 0);
  PRECONDITION(size > 0);
  PRECONDITION(compar != 0);
  trace_start("psearch");
  const char *elems = static_cast<const char *>(base);
  size_t lo = 0, hi = nmemb, mid = 0;
  int c = 0;
  while (lo < hi) {
    mid = lo + (hi - lo) / 2;
    c = compar(key, elems + mid * size);
    if (c == 0)
      break;
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // After a miss the last probe is the greatest element below key (c > 0)
  // or the least above it (c < 0), whose predecessor is then the answer.
  if (c < 0 && mid > 0)
    --mid;
  return trace_end_p("psearch", const_cast<char *>(elems + mid * size));
}
