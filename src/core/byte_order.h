// Little-endian fields read from and written to byte pointers. Records from
// files and hosts are never overlaid on structs: every field goes through here.
//
// On a little-endian machine a field is its bytes as they lie, and each
// helper is one memcpy, which GCC, clang and Emscripten all turn into a
// single unaligned move. Built from single bytes, as they must be on any
// other machine, clang (and so Emscripten) kept the bytes apart: a 64-bit
// load was eight loads, shifts and ORs in the decoders' inner loops.
#pragma once

#include <cstdint>
#include <cstring>

namespace byte_order_detail {

constexpr bool kLittleEndianMachine =
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    true;
#else
    false;
#endif

// The helpers for any byte order, one byte at a time.
template <typename Word>
inline Word LoadBytesLE(const uint8_t* p) {
  Word value = 0;
  for (unsigned i = 0; i < sizeof(Word); ++i) value |= static_cast<Word>(static_cast<Word>(p[i]) << (8 * i));
  return value;
}

template <typename Word>
inline void StoreBytesLE(uint8_t* p, Word value) {
  for (unsigned i = 0; i < sizeof(Word); ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <typename Word>
inline Word LoadLE(const uint8_t* p) {
  if (!kLittleEndianMachine) return LoadBytesLE<Word>(p);
  Word value;
  std::memcpy(&value, p, sizeof(Word));
  return value;
}

template <typename Word>
inline void StoreLE(uint8_t* p, Word value) {
  if (kLittleEndianMachine) {
    std::memcpy(p, &value, sizeof(Word));
  } else {
    StoreBytesLE(p, value);
  }
}

}  // namespace byte_order_detail

inline uint16_t LoadU16LE(const uint8_t* p) { return byte_order_detail::LoadLE<uint16_t>(p); }
inline uint32_t LoadU32LE(const uint8_t* p) { return byte_order_detail::LoadLE<uint32_t>(p); }
inline uint64_t LoadU64LE(const uint8_t* p) { return byte_order_detail::LoadLE<uint64_t>(p); }
inline int32_t LoadI32LE(const uint8_t* p) { return static_cast<int32_t>(LoadU32LE(p)); }

inline void StoreU16LE(uint8_t* p, uint16_t v) { byte_order_detail::StoreLE(p, v); }
inline void StoreU32LE(uint8_t* p, uint32_t v) { byte_order_detail::StoreLE(p, v); }
inline void StoreU64LE(uint8_t* p, uint64_t v) { byte_order_detail::StoreLE(p, v); }

// The same for code written once for 32-bit and 64-bit words.
template <typename Word>
Word LoadWordLE(const uint8_t* p);
template <>
inline uint32_t LoadWordLE<uint32_t>(const uint8_t* p) { return LoadU32LE(p); }
template <>
inline uint64_t LoadWordLE<uint64_t>(const uint8_t* p) { return LoadU64LE(p); }

inline void StoreWordLE(uint8_t* p, uint32_t v) { StoreU32LE(p, v); }
inline void StoreWordLE(uint8_t* p, uint64_t v) { StoreU64LE(p, v); }
