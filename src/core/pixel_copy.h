// The forward pixel copy both KZX decoders use for their back-references,
// written once for the register width of each build (Word: uint32_t or
// uint64_t).
//
// A copy repeats earlier pixels: pixel o + j receives pixel o - distance + j,
// for j ascending, so a distance shorter than the length repeats the last
// `distance` pixels.
//
// Where the work buffer has a word to spare beyond the copy, the copy moves a
// word at a time and may leave up to a word less one byte of scratch right
// after its last pixel; the decoders either overwrite it with later pixels or
// clear it with the rest of what they leave undecoded (ClearUndecoded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/byte_order.h"

// The word of this build's registers, which the decoders' fast paths move
// and shift: 64 bits where the build has them, else 32. WebAssembly has
// 64-bit integers beside its 32-bit addresses, and runs them on the
// 64-bit registers of the machine under it. A 32-bit x86 build with SSE2
// (the i686 product) takes 64 bits too: a pair of registers shifts a 64-bit
// bit buffer in a few instructions, far less than the refills and per-token
// branches of a 32-bit one, and its 8-byte copies move in an SSE2 register.
#if defined(_WIN32) && defined(__i386__) && !defined(__SSE2__)
// Without the flag the product would quietly fall back to the slow 32-bit forms.
#error "the i686 product is built with -msse2 (the top CMakeLists.txt)"
#endif
#if defined(__wasm__) || (defined(__i386__) && defined(__SSE2__))
using RegisterWord = uint64_t;
#else
using RegisterWord = std::conditional_t<(sizeof(void*) >= 8), uint64_t, uint32_t>;
#endif

namespace pixel_copy_detail {

// How a copy moves, for each distance d from 0 to a word (a longer distance
// moves as a word's does). The first word: the word loaded from d pixels
// back holds the d source pixels in its low bytes; cleared of the others
// with keep[d] and multiplied by spread[d], they repeat through the word. At
// distance 0 no pixel is kept: the copy writes zeros. Each later word moves
// from step[d] back: the smallest multiple of d that is a word or more (the
// copied pixels repeat with d, hence with any multiple of it); a distance
// longer than a word adds what it has beyond one.
template <typename Word>
struct CopyPattern {
  Word keep[sizeof(Word) + 1];
  Word spread[sizeof(Word) + 1];
  size_t step[sizeof(Word) + 1];
};

template <typename Word>
constexpr CopyPattern<Word> MakeCopyPattern() {
  constexpr size_t kWord = sizeof(Word);
  CopyPattern<Word> table{};
  for (size_t d = 0; d <= kWord; ++d) {
    table.keep[d] = d == kWord ? static_cast<Word>(~Word{0})  // a whole word
                               : static_cast<Word>((Word{1} << (8 * d)) - 1);
    for (size_t at = 0; d > 0 && at < kWord; at += d) {
      table.spread[d] |= static_cast<Word>(Word{1} << (8 * at));
    }
    table.step[d] = d == 0 ? kWord : d * ((kWord + d - 1) / d);
  }
  return table;
}
template <typename Word>
constexpr CopyPattern<Word> CopyPatterns = MakeCopyPattern<Word>();

}  // namespace pixel_copy_detail

// The copy where the work buffer has room for the copy and a word after it.
// out is the first pixel to write, distance no more than the pixels already
// written before out; distance 0 writes zeros. No branch tells distances
// apart: the mix of distances in real pictures would mispredict it.
template <typename Word>
inline void CopyPixelsWithSlack(uint8_t* out, size_t distance, size_t length) {
  using namespace pixel_copy_detail;
  constexpr size_t kWord = sizeof(Word);
  const CopyPattern<Word>& pattern = CopyPatterns<Word>;
  const size_t shortDistance = distance < kWord ? distance : kWord;
  const Word loaded = LoadWordLE<Word>(out - distance);
  const Word kept = static_cast<Word>(loaded & pattern.keep[shortDistance]);
  StoreWordLE(out, static_cast<Word>(kept * pattern.spread[shortDistance]));
  if (length <= kWord) return;
  const size_t back = pattern.step[shortDistance] + (distance - shortDistance);
  uint8_t* const stop = out + length;
  for (uint8_t* to = out + kWord; to < stop; to += kWord) std::memcpy(to, to - back, kWord);
}

// The same for any room: `room` is the bytes from out to the end of the work
// buffer (room >= length).
template <typename Word>
inline void CopyPixelsForward(uint8_t* out, size_t distance, size_t length, size_t room) {
  if (room - length < sizeof(Word)) {
    const uint8_t* from = out - distance;
    for (size_t j = 0; j < length; ++j) out[j] = from[j];
    return;
  }
  CopyPixelsWithSlack<Word>(out, distance, length);
}

// Decoding stopped with `written` pixels: what follows, scratch of the last
// copy included, becomes 0, the value of a pixel never decoded.
inline void ClearUndecoded(uint8_t* work, size_t written, size_t size) {
  std::memset(work + written, 0, size - written);
}
