// How far two stretches of a picture agree: the question both encoders' match
// searches ask of far more pixels than they ever code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"
#include "core/bit_count.h"

// The number of pixels from a and from b on that are equal, up to limit; both
// stretches must hold limit pixels (they may overlap). Eight pixels a load:
// a byte at a time, checked builds pay for every single load.
inline size_t MatchingPixels(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t length = 0;
  while (limit - length >= sizeof(uint64_t)) {
    const uint64_t differ = LoadU64LE(a + length) ^ LoadU64LE(b + length);
    if (differ != 0) return length + CountTrailingZeros(differ) / 8;
    length += sizeof(uint64_t);
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}
