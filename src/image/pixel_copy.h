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

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "frame/byte_order.h"

// The word of this build's registers, which the decoders' fast paths move
// and shift: 64 bits where the build has them, else 32. WebAssembly has
// 64-bit integers beside its 32-bit addresses, and runs them on the
// 64-bit registers of the machine under it.
#if defined(__wasm__)
using RegisterWord = uint64_t;
#else
using RegisterWord = std::conditional_t<(sizeof(void*) >= 8), uint64_t, uint32_t>;
#endif

namespace pixel_copy_detail {

// How far back a word of copied pixels finds the same pixels, for distances
// from 1 to a word less one: the smallest multiple of the distance that is a
// word or more (the copied pixels repeat with the distance, hence with any
// multiple of it).
template <typename Word>
constexpr std::array<size_t, sizeof(Word)> MakeShortPeriods() {
  std::array<size_t, sizeof(Word)> periods{};
  for (size_t d = 1; d < sizeof(Word); ++d) periods[d] = d * ((sizeof(Word) + d - 1) / d);
  return periods;
}
template <typename Word>
constexpr std::array<size_t, sizeof(Word)> ShortPeriods = MakeShortPeriods<Word>();

}  // namespace pixel_copy_detail

// The copy where the work buffer has room for the copy and a word after it.
// out is the first pixel to write, distance at least 1 and no more than the
// pixels already written before out.
template <typename Word>
inline void CopyPixelsWithSlack(uint8_t* out, size_t distance, size_t length) {
  using namespace pixel_copy_detail;
  constexpr size_t kWord = sizeof(Word);
  const uint8_t* from = out - distance;
  uint8_t* const stop = out + length;
  if (distance - 2 >= kWord - 2) {
    // Distance 1 or a word or more, the common cases, without telling them
    // apart by a branch: the first word is the one source pixel repeated or
    // the word of source pixels; then each word moves from finished pixels,
    // a word back (all one value) or `distance` back.
    const Word loaded = LoadWordLE<Word>(from);
    const Word repeated = static_cast<Word>(static_cast<Word>(~Word{0} / 0xFF) * from[0]);
    // All ones for distance 1, else 0: a select compilers keep branch-free.
    const Word one = static_cast<Word>(Word{0} - static_cast<Word>(distance == 1));
    StoreWordLE(out, static_cast<Word>(loaded ^ ((loaded ^ repeated) & one)));
    if (length <= kWord) return;
    const size_t back = distance + ((kWord - distance) & static_cast<size_t>(one));
    uint8_t* to = out + kWord;
    do {
      std::memcpy(to, to - back, kWord);
      to += kWord;
    } while (to < stop);
  } else {
    // Distances 2 to a word less one: the copied pixels repeat with period
    // `distance`, hence also with the smallest multiple of it that is a word
    // or more: after the first word the rest moves a word at a time from
    // that far back.
    for (size_t j = 0; j < kWord; ++j) out[j] = from[j];
    const size_t period = ShortPeriods<Word>[distance];
    for (uint8_t* to = out + kWord; to < stop; to += kWord) std::memcpy(to, to - period, kWord);
  }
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
