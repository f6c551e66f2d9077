// Tests of the byte helpers of the read and write paths against plain
// byte loops: every length up to a few vectors, separators at every place,
// bytes with the high bit set (where word tricks go wrong), and nothing
// read or written outside the given bytes (the sources are allocated to
// their exact length, so that the sanitizer build sees any overread).
#include "recfile/qelta_hot.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct SeparatorPair {
  char a, b;
};

// Pairs of separators, some with the high bit set or NUL.
const SeparatorPair kPairs[] = {
    {',', '\n'}, {'|', '\0'}, {'\x80', '\x7f'}, {'\xff', '\x01'}};

// Random bytes of length n, drawn mostly from the pair and its neighbours.
std::string random_bytes(std::mt19937 &rng, size_t n, SeparatorPair p) {
  const char pool[] = {p.a,
                       p.b,
                       static_cast<char>(p.a ^ 1),
                       static_cast<char>(p.b + 1),
                       'x',
                       '\0',
                       '\x80',
                       '\xfe'};
  std::string s(n, 'x');
  for (char &c : s)
    c = pool[rng() % sizeof pool];
  return s;
}

// The source bytes in an allocation of exactly their length.
std::unique_ptr<char[]> exact_copy(const std::string &s) {
  std::unique_ptr<char[]> p(new char[s.size() == 0 ? 1 : s.size()]);
  std::copy(s.begin(), s.end(), p.get());
  return p;
}

using CopyFn = void (*)(char *, const char *, size_t, char, char);
using FindFn = bool (*)(char *, const char *, size_t, char, char);

TEST(ByteHelpers, CopiesMatchByteLoops) {
  const std::pair<const char *, CopyFn> copies[] = {
      {"copy_blanking", qelta_hot::copy_blanking},
      {"copy_blanking_words", qelta_hot::copy_blanking_words}};
  const std::pair<const char *, FindFn> finds[] = {
      {"copy_finding", qelta_hot::copy_finding},
      {"copy_finding_words", qelta_hot::copy_finding_words},
      // The forms that only look, given the copy that the check expects.
      {"holds_either",
       [](char *dst, const char *src, size_t n, char a, char b) {
         std::copy(src, src + n, dst);
         return qelta_hot::holds_either(src, n, a, b);
       }},
      {"holds_either_words",
       [](char *dst, const char *src, size_t n, char a, char b) {
         std::copy(src, src + n, dst);
         return qelta_hot::holds_either_words(src, n, a, b);
       }}};
  std::mt19937 rng(7);
  constexpr size_t kGuard = 16;
  for (const SeparatorPair &p : kPairs) {
    for (size_t n = 0; n <= 70; n++) {
      for (int round = 0; round < 20; round++) {
        std::string in = random_bytes(rng, n, p);
        // Some rounds hold no separator, or a single one.
        if (round < 2)
          for (char &c : in)
            if (c == p.a || c == p.b)
              c = 'y';
        if (round == 1 && n > 0)
          in[rng() % n] = p.b;
        std::string blanked = in;
        bool any = false;
        for (char &c : blanked)
          if (c == p.a || c == p.b) {
            c = ' ';
            any = true;
          }
        auto src = exact_copy(in);
        SCOPED_TRACE("length " + std::to_string(n));
        for (const auto &[name, copy] : copies) {
          SCOPED_TRACE(name);
          std::string out(n + 2 * kGuard, '#');
          copy(out.data() + kGuard, src.get(), n, p.a, p.b);
          EXPECT_EQ(out, std::string(kGuard, '#') + blanked +
                             std::string(kGuard, '#'));
        }
        for (const auto &[name, find] : finds) {
          SCOPED_TRACE(name);
          std::string out(n + 2 * kGuard, '#');
          EXPECT_EQ(find(out.data() + kGuard, src.get(), n, p.a, p.b), any);
          EXPECT_EQ(out,
                    std::string(kGuard, '#') + in + std::string(kGuard, '#'));
        }
      }
    }
  }
}

// Every place of a separator found by a scanner's hits, word by word and
// in the short tail, in order.
template <typename Scan>
std::vector<size_t> scanned(const char *p, size_t n, SeparatorPair s) {
  const Scan scan(s.a, s.b);
  std::vector<size_t> at;
  for (size_t off = 0; off < n; off += Scan::kWord) {
    uint64_t hits = n - off >= Scan::kWord ? scan.hits(p + off)
                                           : scan.tail_hits(p + off, n - off);
    for (; hits != 0; hits &= hits - 1)
      at.push_back(off + Scan::first(hits));
  }
  return at;
}

template <typename Scan> void expect_scans_like_a_loop() {
  std::mt19937 rng(11);
  for (const SeparatorPair &p : kPairs) {
    for (size_t n = 0; n <= 3 * Scan::kWord + 1; n++) {
      for (int round = 0; round < 10; round++) {
        const std::string in = random_bytes(rng, n, p);
        std::vector<size_t> expected;
        for (size_t i = 0; i < n; i++)
          if (in[i] == p.a || in[i] == p.b)
            expected.push_back(i);
        auto src = exact_copy(in);
        EXPECT_EQ(scanned<Scan>(src.get(), n, p), expected) << "length " << n;
      }
    }
  }
}

TEST(ByteHelpers, ScansFindEverySeparatorInOrder) {
  expect_scans_like_a_loop<qelta_hot::WordScan>();
  expect_scans_like_a_loop<qelta_hot::SeparatorScan>();
}

} // namespace
