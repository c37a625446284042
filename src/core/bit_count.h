// Counting bits of a 32-bit or 64-bit word, for the decoders' table-free paths.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of zero bits below the lowest set bit; bits must not be 0.
inline uint32_t CountTrailingZeros(uint32_t bits) {
#if defined(__GNUC__) || defined(__clang__)
  return static_cast<uint32_t>(__builtin_ctz(bits));
#else
  uint32_t n = 0;
  while (((bits >> n) & 1) == 0) ++n;
  return n;
#endif
}

// A 64-bit word counted a 32-bit half at a time. The i686 product's 64-bit
// words live in register pairs, and its compiler would count them in a
// runtime library call, in the decoders' hottest loops; two inline counts
// cost far less. Compiled everywhere, so that the tests check it on any
// machine.
inline uint32_t CountTrailingZerosByHalves(uint64_t bits) {
  const uint32_t low = static_cast<uint32_t>(bits);
  return low != 0 ? CountTrailingZeros(low) : 32 + CountTrailingZeros(static_cast<uint32_t>(bits >> 32));
}

inline uint32_t CountTrailingZeros(uint64_t bits) {
#if (defined(__GNUC__) || defined(__clang__)) && !defined(__i386__)
  return static_cast<uint32_t>(__builtin_ctzll(bits));
#else
  return CountTrailingZerosByHalves(bits);
#endif
}

// The number of one bits below the lowest zero bit: the word's width for all
// ones.
template <typename Word>
inline uint32_t CountTrailingOnes(Word bits) {
  return static_cast<Word>(~bits) == 0 ? 8 * sizeof(Word) : CountTrailingZeros(static_cast<Word>(~bits));
}
