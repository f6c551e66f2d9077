// Benchmark of filter evaluation: where_condition over a million records
// bound one after the other, as a tool's read loop binds them, for a
// numeric and a text comparison, an IN list of 100 literals, a LIKE
// pattern and a few comparisons joined by and, or and not. Every field has a length slot, as the record-file library's
// binds do. Reported as records per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <vector>

#include "sexpr/sexpr.h"
#include "filter/where.h"
#include "recfile/qelta.h"

namespace {

constexpr size_t record_cnt = 1000000;
constexpr size_t field_cnt = 3;
const char *const field_names[field_cnt] = {"amount", "code", "name"};

// A million records of three fields, held in one arena: amount is a number
// from 0 to 999.99, code C00000 to C00999, name one of a few surnames.
struct Records {
  std::string arena;
  std::vector<size_t> offset; // field_cnt per record
  std::vector<size_t> length;

  Records() {
    static const char *const names[] = {
        "anderson", "baker",    "carlson", "dawson", "ellis", "fischer",
        "gibson",   "harrison", "jackson", "nelson", "olsen", "peterson"};
    std::srand(42);
    char text[32];
    for (size_t i = 0; i < record_cnt; ++i) {
      const int r = std::rand();
      const int amount = r % 100000;
      const int n1 = std::snprintf(text, sizeof text, "%d.%02d", amount / 100,
                                   amount % 100);
      add(text, n1);
      const int n2 = std::snprintf(text, sizeof text, "C%05d", (r / 7) % 1000);
      add(text, n2);
      const char *name = names[(r / 13) % 12];
      add(name, static_cast<int>(std::string(name).size()));
    }
  }
  void add(const char *text, int len) {
    offset.push_back(arena.size());
    length.push_back(static_cast<size_t>(len));
    arena.append(text, static_cast<size_t>(len));
    arena.push_back('|'); // values are not NUL-terminated
  }
};

const Records &records() {
  static const Records all;
  return all;
}

struct Layout {
  char *values[field_cnt] = {};
  size_t lengths[field_cnt] = {};
  qelta_bind_t bind[field_cnt];
  qelta_bind_t *sorted[field_cnt];
  qelta_t qelta{};

  Layout() {
    for (size_t i = 0; i < field_cnt; ++i) {
      bind[i] = {field_names[i], &values[i], &lengths[i]};
      sorted[i] = &bind[i];
    }
    std::sort(sorted, sorted + field_cnt, [](auto *x, auto *y) {
      return strcasecmp(x->field_name, y->field_name) < 0;
    });
    qelta.bind = bind;
    qelta.bind_cnt = field_cnt;
    qelta.sorted_bind = sorted;
  }
};

void run_filter(benchmark::State &state, const std::string &text) {
  const Records &recs = records();
  Layout layout;
  sexpr_t *tree = nullptr;
  void *filter = nullptr;
  char errbuf[256];
  if (sexpr_parse(&tree, text.c_str()) != 0 ||
      where_compile_sexpr(&filter, errbuf, sizeof errbuf, tree,
                          &layout.qelta) != 0) {
    state.SkipWithError("filter does not compile");
    return;
  }
  char *arena = const_cast<char *>(recs.arena.data());
  size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (size_t r = 0; r < record_cnt; ++r) {
      for (size_t f = 0; f < field_cnt; ++f) {
        layout.values[f] = arena + recs.offset[r * field_cnt + f];
        layout.lengths[f] = recs.length[r * field_cnt + f];
      }
      where_result_t result;
      if (where_condition(&result, errbuf, sizeof errbuf, filter) != 0) {
        state.SkipWithError(errbuf);
        break;
      }
      kept += result == Where_result_true;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(record_cnt));
  state.counters["kept"] = static_cast<double>(kept);
  where_free(filter);
  sexpr_free(tree);
}

void BM_numeric_comparison(benchmark::State &state) {
  run_filter(state, "(where (> $amount 500))");
}

void BM_text_comparison(benchmark::State &state) {
  run_filter(state, "(where (< $code 'C00100))");
}

void BM_in_list_of_100(benchmark::State &state) {
  std::string text = "(where (in $code (";
  char code[16];
  for (int i = 0; i < 100; ++i) {
    std::snprintf(code, sizeof code, "C%05d ", i * 10);
    text += code;
  }
  run_filter(state, text + ")))");
}

void BM_like_pattern(benchmark::State &state) {
  run_filter(state, "(where (like $name \"^[a-h].*son$\"))");
}

// The connectives' own cost: most records pass the first and's test and
// need the or's second branch.
void BM_and_or_not(benchmark::State &state) {
  run_filter(state, "(where (and (not (< $amount 100))"
                    " (or (= $name 'nelson) (> $code 'C00500))"
                    " (not (= $code 'C00999))))");
}

} // namespace

BENCHMARK(BM_numeric_comparison)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_comparison)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_in_list_of_100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_like_pattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_and_or_not)->Unit(benchmark::kMillisecond);
