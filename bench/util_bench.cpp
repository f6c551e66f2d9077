// Utility library benchmarks: the string hash key, and the four array sorts
// beside the C library's qsort on tables of record pointers, as the sort
// tool sorts them (the comparator follows the pointers and compares
// counted text keys).
#include "util/hashtab.h"
#include "util/sorts.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

void BM_strhkey(benchmark::State &state) {
  std::mt19937 gen(1);
  std::string text(static_cast<size_t>(state.range(0)), ' ');
  for (char &c : text)
    c = static_cast<char>('a' + gen() % 26);
  for (auto _ : state)
    benchmark::DoNotOptimize(strhkey(text.c_str()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_strhkey)->Arg(8)->Arg(32)->Arg(256);

// A loaded record's key value, as the sort tool holds it.
struct Record {
  const char *value;
  size_t length;
};

// Bytes compared unsigned over the shorter length, then the shorter first.
int record_cmp(const void *x, const void *y) {
  const Record *a = *static_cast<const Record *const *>(x);
  const Record *b = *static_cast<const Record *const *>(y);
  const int c = std::memcmp(a->value, b->value, std::min(a->length, b->length));
  if (c != 0)
    return c;
  return a->length < b->length ? -1 : a->length > b->length ? 1 : 0;
}

// n records with random 10-character keys, and their pointers in load
// order (sorted first when presorted).
struct Table {
  std::string text;
  std::vector<Record> records;
  std::vector<Record *> pointers;
};

Table make_table(size_t n, bool presorted) {
  Table t;
  std::mt19937 gen(2);
  t.text.resize(n * 10);
  for (char &c : t.text)
    c = static_cast<char>('0' + gen() % 75);
  t.records.resize(n);
  for (size_t i = 0; i < n; ++i)
    t.records[i] = {t.text.data() + i * 10, 10};
  for (Record &r : t.records)
    t.pointers.push_back(&r);
  if (presorted)
    std::sort(t.pointers.begin(), t.pointers.end(),
              [](Record *a, Record *b) { return record_cmp(&a, &b) < 0; });
  return t;
}

int call_qsort(void *base, size_t nmemb, size_t size, sort_cmp_t cmp) {
  std::qsort(base, nmemb, size, cmp);
  return 0;
}

template <int (*Sort)(void *, size_t, size_t, sort_cmp_t)>
void BM_sort(benchmark::State &state) {
  const Table t =
      make_table(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  std::vector<Record *> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = t.pointers;
    state.ResumeTiming();
    if (Sort(work.data(), work.size(), sizeof(Record *), record_cmp) != 0)
      state.SkipWithError("sort failed");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// Arguments: element count, presorted (1) or random (0). Insertion sort is
// quadratic, so it meets a million random records only presorted.
void sizes(benchmark::internal::Benchmark *b) {
  b->Args({1 << 14, 0})->Args({1 << 20, 0})->Args({1 << 20, 1});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_sort<call_qsort>)->Name("qsort")->Apply(sizes);
BENCHMARK(BM_sort<insertion_sort>)
    ->Name("insertion_sort")
    ->Args({1 << 14, 0})
    ->Args({1 << 20, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sort<shell_sort>)->Name("shell_sort")->Apply(sizes);
BENCHMARK(BM_sort<heap_sort>)->Name("heap_sort")->Apply(sizes);
BENCHMARK(BM_sort<merge_sort>)->Name("merge_sort")->Apply(sizes);

} // namespace
