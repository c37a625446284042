// Counting bits of a 32-bit or 64-bit word, for the decoders' table-free paths.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of zero bits below the lowest set bit; bits must not be 0.
inline uint32_t CountTrailingZeros(uint64_t bits) {
#if defined(__GNUC__) || defined(__clang__)
  return static_cast<uint32_t>(__builtin_ctzll(bits));
#else
  uint32_t n = 0;
  while (((bits >> n) & 1) == 0) ++n;
  return n;
#endif
}

inline uint32_t CountTrailingZeros(uint32_t bits) {
#if defined(__GNUC__) || defined(__clang__)
  return static_cast<uint32_t>(__builtin_ctz(bits));
#else
  return CountTrailingZeros(static_cast<uint64_t>(bits));
#endif
}

// The number of one bits below the lowest zero bit: the word's width for all
// ones.
template <typename Word>
inline uint32_t CountTrailingOnes(Word bits) {
  return static_cast<Word>(~bits) == 0 ? 8 * sizeof(Word) : CountTrailingZeros(static_cast<Word>(~bits));
}
