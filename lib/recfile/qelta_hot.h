// Helpers of the per-record paths of reading and writing: finding the
// separators of a record in one pass, many bytes at a time; copying a
// value with its separators blanked, or noting whether it holds any (with
// or without copying it).
//
// Each byte test has a portable form on 8-byte words and, where SSE2 is
// available (every x86-64), a form on 16-byte vectors; the word forms are
// compiled everywhere so that the tests check them too.
#pragma once

#include "util/msg.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qelta_hot {

// Exactly the high bit of every byte of w that equals the same byte of r
// (the sum stays inside each byte), for words of 4 or 8 bytes.
template <typename W> inline W equal_bytes(W w, W r) {
  constexpr W k7f = static_cast<W>(~W{0} / 0xFF * 0x7F);
  const W x = w ^ r;
  return static_cast<W>(~(((x & k7f) + k7f) | x | k7f));
}

template <typename W> inline W word_of(char c) {
  return static_cast<W>(~W{0} / 0xFF * static_cast<unsigned char>(c));
}

template <typename W> inline W load(const char *p) {
  W w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

template <typename W> inline void store(char *p, W w) {
  std::memcpy(p, &w, sizeof w);
}

// w with a blank in place of every byte that equals a byte of wa or wb.
template <typename W> inline W blanked(W w, W wa, W wb) {
  const W hit = equal_bytes(w, wa) | equal_bytes(w, wb);
  const W mask = static_cast<W>((hit >> 7) * 0xFF);
  return static_cast<W>((w & ~mask) | (word_of<W>(' ') & mask));
}

// The copies below move whole words, the last one overlapping the one
// before it where n is not a multiple of the word (blanking a byte twice
// gives the same byte), and load each word before storing it. They read
// and write nothing outside the n bytes.

// Copies n bytes, writing a blank for every byte that equals a or b.
inline void copy_blanking_words(char *dst, const char *src, size_t n, char a,
                                char b) {
  if (n >= 8) {
    const uint64_t wa = word_of<uint64_t>(a), wb = word_of<uint64_t>(b);
    const size_t last = n - 8;
    for (size_t off = 0; off < last; off += 8)
      store(dst + off, blanked(load<uint64_t>(src + off), wa, wb));
    store(dst + last, blanked(load<uint64_t>(src + last), wa, wb));
  } else if (n >= 4) {
    const uint32_t wa = word_of<uint32_t>(a), wb = word_of<uint32_t>(b);
    const uint32_t head = load<uint32_t>(src);
    const uint32_t tail = load<uint32_t>(src + n - 4);
    store(dst, blanked(head, wa, wb));
    store(dst + n - 4, blanked(tail, wa, wb));
  } else {
    for (; n > 0; n--, src++, dst++)
      *dst = *src == a || *src == b ? ' ' : *src;
  }
}

// True when one of the n bytes at src equals a or b; with kCopy the bytes
// are copied unchanged to dst as well (without, dst is not used).
template <bool kCopy>
inline bool finding_words(char *dst, const char *src, size_t n, char a,
                          char b) {
  if (n >= 8) {
    const uint64_t wa = word_of<uint64_t>(a), wb = word_of<uint64_t>(b);
    const size_t last = n - 8;
    uint64_t hit = 0;
    for (size_t off = 0; off < last; off += 8) {
      const uint64_t w = load<uint64_t>(src + off);
      hit |= equal_bytes(w, wa) | equal_bytes(w, wb);
      if constexpr (kCopy)
        store(dst + off, w);
    }
    const uint64_t w = load<uint64_t>(src + last);
    hit |= equal_bytes(w, wa) | equal_bytes(w, wb);
    if constexpr (kCopy)
      store(dst + last, w);
    return hit != 0;
  }
  if (n >= 4) {
    const uint32_t wa = word_of<uint32_t>(a), wb = word_of<uint32_t>(b);
    const uint32_t head = load<uint32_t>(src);
    const uint32_t tail = load<uint32_t>(src + n - 4);
    if constexpr (kCopy) {
      store(dst, head);
      store(dst + n - 4, tail);
    }
    return (equal_bytes(head, wa) | equal_bytes(head, wb) |
            equal_bytes(tail, wa) | equal_bytes(tail, wb)) != 0;
  }
  bool hit = false;
  for (size_t i = 0; i < n; i++) {
    hit |= src[i] == a || src[i] == b;
    if constexpr (kCopy)
      dst[i] = src[i];
  }
  return hit;
}

// Copies n bytes unchanged; true when one of them equals a or b.
inline bool copy_finding_words(char *dst, const char *src, size_t n, char a,
                               char b) {
  return finding_words<true>(dst, src, n, a, b);
}

// True when one of the n bytes at src equals a or b.
inline bool holds_either_words(const char *src, size_t n, char a, char b) {
  return finding_words<false>(nullptr, src, n, a, b);
}

// Finds the bytes that equal either of two separators 8 bytes at a time.
// The hits of a word have the high bit of each such byte set, the word's
// first byte in the lowest bits whatever the machine's byte order.
class WordScan {
public:
  static constexpr size_t kWord = 8;

  WordScan(char a, char b)
      : wa_(word_of<uint64_t>(a)), wb_(word_of<uint64_t>(b)) {}

  // The hits of the kWord bytes at p.
  uint64_t hits(const char *p) const {
    uint64_t w = load<uint64_t>(p);
    if constexpr (std::endian::native == std::endian::big)
      w = __builtin_bswap64(w);
    return equal_bytes(w, wa_) | equal_bytes(w, wb_);
  }

  // The hits of the n bytes at p, n below kWord.
  uint64_t tail_hits(const char *p, size_t n) const {
    uint64_t w = 0;
    for (size_t i = 0; i < n; i++)
      w |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    const uint64_t in = (uint64_t{1} << (8 * n)) - 1;
    return (equal_bytes(w, wa_) | equal_bytes(w, wb_)) & in;
  }

  // The offset of the byte of the lowest hit of a non-zero hit set.
  static size_t first(uint64_t hits) {
    return static_cast<size_t>(std::countr_zero(hits)) >> 3;
  }

private:
  uint64_t wa_, wb_;
};

#if defined(__SSE2__)

// The 8 bytes at p in the low half, the 8 at q in the high half.
inline __m128i load_halves(const char *p, const char *q) {
  return _mm_unpacklo_epi64(
      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q)));
}

inline void store_halves(char *p, char *q, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(q), _mm_unpackhi_epi64(v, v));
}

inline __m128i load16(const char *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store16(char *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

inline __m128i equal_either(__m128i v, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b));
}

inline __m128i blanked(__m128i v, __m128i a, __m128i b) {
  const __m128i hit = equal_either(v, a, b);
  return _mm_or_si128(_mm_andnot_si128(hit, v),
                      _mm_and_si128(hit, _mm_set1_epi8(' ')));
}

// copy_blanking_words on 16-byte vectors from 8 bytes on (a value of 8 to
// 15 bytes is one vector of two overlapping halves).
[[gnu::always_inline]] inline void copy_blanking(char *dst, const char *src,
                                                 size_t n, char a, char b) {
  if (n < 8) {
    copy_blanking_words(dst, src, n, a, b);
    return;
  }
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  if (n < 16) {
    store_halves(dst, dst + n - 8,
                 blanked(load_halves(src, src + n - 8), va, vb));
    return;
  }
  const size_t last = n - 16;
  for (size_t off = 0; off < last; off += 16)
    store16(dst + off, blanked(load16(src + off), va, vb));
  store16(dst + last, blanked(load16(src + last), va, vb));
}

// finding_words on 16-byte vectors from 8 bytes on.
template <bool kCopy>
[[gnu::always_inline]] inline bool finding(char *dst, const char *src,
                                           size_t n, char a, char b) {
  if (n < 8)
    return finding_words<kCopy>(dst, src, n, a, b);
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  if (n < 16) {
    const __m128i v = load_halves(src, src + n - 8);
    if constexpr (kCopy)
      store_halves(dst, dst + n - 8, v);
    return _mm_movemask_epi8(equal_either(v, va, vb)) != 0;
  }
  const size_t last = n - 16;
  __m128i hit = _mm_setzero_si128();
  for (size_t off = 0; off < last; off += 16) {
    const __m128i v = load16(src + off);
    hit = _mm_or_si128(hit, equal_either(v, va, vb));
    if constexpr (kCopy)
      store16(dst + off, v);
  }
  const __m128i v = load16(src + last);
  hit = _mm_or_si128(hit, equal_either(v, va, vb));
  if constexpr (kCopy)
    store16(dst + last, v);
  return _mm_movemask_epi8(hit) != 0;
}

[[gnu::always_inline]] inline bool copy_finding(char *dst, const char *src,
                                                size_t n, char a, char b) {
  return finding<true>(dst, src, n, a, b);
}

[[gnu::always_inline]] inline bool holds_either(const char *src, size_t n,
                                                char a, char b) {
  return finding<false>(nullptr, src, n, a, b);
}

// WordScan's search 64 bytes at a time, one bit per byte. A record of a
// hundred bytes takes two steps, and most steps hold a separator, so the
// test for an empty step rarely goes the unexpected way.
class VectorScan {
public:
  static constexpr size_t kWord = 64;

  VectorScan(char a, char b) : va_(_mm_set1_epi8(a)), vb_(_mm_set1_epi8(b)) {}

  uint64_t hits(const char *p) const {
    uint64_t h = 0;
    for (size_t i = 0; i < kWord / 16; i++) {
      const unsigned m = static_cast<unsigned>(
          _mm_movemask_epi8(equal_either(load16(p + 16 * i), va_, vb_)));
      h |= uint64_t{m} << (16 * i);
    }
    return h;
  }

  uint64_t tail_hits(const char *p, size_t n) const {
    char tail[kWord] = {};
    std::memcpy(tail, p, n);
    return hits(tail) & ((uint64_t{1} << n) - 1);
  }

  static size_t first(uint64_t hits) {
    return static_cast<size_t>(std::countr_zero(hits));
  }

private:
  __m128i va_, vb_;
};

using SeparatorScan = VectorScan;

#else

inline void copy_blanking(char *dst, const char *src, size_t n, char a,
                          char b) {
  copy_blanking_words(dst, src, n, a, b);
}

inline bool copy_finding(char *dst, const char *src, size_t n, char a, char b) {
  return copy_finding_words(dst, src, n, a, b);
}

inline bool holds_either(const char *src, size_t n, char a, char b) {
  return holds_either_words(src, n, a, b);
}

using SeparatorScan = WordScan;

#endif

} // namespace qelta_hot
