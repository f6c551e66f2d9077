// Helpers of the per-record paths of reading and writing: a scan for the
// first of two bytes eight bytes at a time, and trace lines that cost one
// test of the debug flag when tracing is off.
#pragma once

#include "util/msg.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qelta_hot {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// The high bit of every byte of w that is zero, and possibly of bytes
// above such a byte; so the lowest bit set always marks the first zero.
inline uint64_t zero_bytes(uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// Non-zero when a byte of w equals the byte repeated in a or in b; the
// lowest bit set marks the first such byte.
inline uint64_t either_bytes(uint64_t w, uint64_t a, uint64_t b) {
  return zero_bytes(w ^ a) | zero_bytes(w ^ b);
}

inline uint64_t repeated(char c) {
  return kOnes * static_cast<unsigned char>(c);
}

constexpr bool kWordScan = std::endian::native == std::endian::little;

// The first byte in [p, end) that equals a or b, or end. Reads nothing
// outside [p, end).
inline const char *find_either(const char *p, const char *end, char a, char b) {
  if constexpr (kWordScan) {
    const uint64_t wa = repeated(a), wb = repeated(b);
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (uint64_t hit = either_bytes(w, wa, wb))
        return p + (std::countr_zero(hit) >> 3);
      p += 8;
    }
  }
  while (p < end && *p != a && *p != b)
    ++p;
  return p;
}

// Copies n bytes, writing a blank for every byte that equals a or b.
inline void copy_blanking(char *dst, const char *src, size_t n, char a,
                          char b) {
  if constexpr (kWordScan) {
    if (n >= 8) {
      const uint64_t wa = repeated(a), wb = repeated(b);
      // Whole words, the last one overlapping the one before it: blanking
      // a byte twice gives the same byte.
      for (size_t off = 0;; off += 8) {
        if (off > n - 8)
          off = n - 8;
        uint64_t w;
        std::memcpy(&w, src + off, 8);
        if (either_bytes(w, wa, wb) == 0) {
          std::memcpy(dst + off, &w, 8);
        } else {
          for (size_t i = off; i < off + 8; i++)
            dst[i] = src[i] == a || src[i] == b ? ' ' : src[i];
        }
        if (off == n - 8)
          return;
      }
    }
  }
  for (; n > 0; n--, src++, dst++)
    *dst = *src == a || *src == b ? ' ' : *src;
}

inline void trace_in(const char *func) {
  if (debug_flag) [[unlikely]]
    trace_start(func);
}

inline int trace_out(const char *func, int result) {
  if (debug_flag) [[unlikely]]
    return trace_end_d(func, result);
  return result;
}

} // namespace qelta_hot
