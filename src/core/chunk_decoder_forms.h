// The chunked decoder, written once for each form a build may take: how it
// finds escape bytes (with SSE2 compares, or in register words) and the word
// its copies move. chunk_decoder.cpp instantiates its build's form: SSE2 on
// x86 (the i686 product requires it), SIMD128 in WebAssembly, register
// words elsewhere. The tests instantiate every form their machine runs, so
// that the register-word forms are tested where SSE2 is chosen too.
//
// Why it is fast: the escape bytes of a window of 64 coded bytes (32 for
// 32-bit words) are found at once, as the bits of a mask, without a branch
// per byte. Each token of the window then costs a count of trailing zero
// bits: the next token's place never waits for the bytes of the one before,
// so the tokens of a window overlap in the processor. The scan stores the
// window's bytes in the picture as it loads them: a window of literals
// only (long stretches of photographs) is then done, and in any other its
// first run is in place. Other literals move in blocks of 16 bytes whose
// bytes after the literals are scratch that the next token overwrites, and
// an escape copies a word at a time with no branch on its distance
// (pixel_copy.h). While a window lies inside the chunk and the data block,
// and the picture has room for the largest token, tokens are taken with no
// test against any of their ends; a careful loop, a token at a time, takes
// the rest of each chunk and the end of the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "core/byte_order.h"
#include "core/decode_progress.h"
#include "core/bit_count.h"
#include "core/kzx_layout.h"
#include "core/pixel_copy.h"

// Each scanner finds the escape bytes of a window of coded bytes at once:
// EscapeMask answers a mask with bit i set when byte i of the window is
// 0xFF; an inexact scanner (kExact false) may also set it for a few other
// bytes, which the decoder then tells apart. Either stores the window's
// bytes at `to` as it loads them: the picture's next pixels when the window
// holds literals only.
template <typename Word>
struct WordScanner {
  using Mask = Word;
  static constexpr size_t kWindow = 8 * sizeof(Word);  // a mask bit per byte
  // An escape byte is a zero byte of the complement c. Subtracting 1 from
  // each byte of c sets the high bit of a zero byte, and its borrow the high
  // bit of a byte of 1 right above it (0xFE, above an escape or another such
  // byte in the same word); AND-ing with the high bits of the bytes
  // themselves keeps no other. So the lowest bit of the mask is an escape,
  // and so is any bit that is not a 0xFE byte right above a set bit.
  static constexpr bool kExact = false;

  static Mask EscapeMask(const uint8_t* from, uint8_t* to) {
    constexpr size_t kBytes = sizeof(Word);
    constexpr size_t kWords = kWindow / kBytes;
    constexpr Word ones = static_cast<Word>(0x0101010101010101ull);
    constexpr Word highs = static_cast<Word>(0x8080808080808080ull);
    // Carries the high bit of byte i to bit i of the top byte: bit 8i moves
    // up by 7 (kBytes - i), and no two products meet.
    constexpr Word gather = [] {
      Word sum = 0;
      for (size_t i = 0; i < kBytes; ++i) sum |= static_cast<Word>(Word{1} << (7 * (kBytes - i)));
      return sum;
    }();
    Word flags[kWords];
    Word any = 0;
    for (size_t word = 0; word < kWords; ++word) {
      const Word bytes = LoadWordLE<Word>(from + kBytes * word);
      StoreWordLE(to + kBytes * word, bytes);
      flags[word] = static_cast<Word>(static_cast<Word>(static_cast<Word>(~bytes) - ones) & bytes & highs);
      any |= flags[word];
    }
    // Literals only, the common window of long stretches, need no mask.
    if (any == 0) return 0;
    Mask mask = 0;
    for (size_t word = 0; word < kWords; ++word) {
      const Word bits = static_cast<Word>(static_cast<Word>((flags[word] >> 7) * gather) >> (7 * kBytes));
      mask |= static_cast<Mask>(bits << (kBytes * word));
    }
    return mask;
  }
};

// The scans of sixteen bytes at a compare: Lanes::Escapes stores sixteen
// bytes at `to` as it loads them and answers the 16-bit mask of those that
// are 0xFF.
template <typename Lanes>
struct VectorScanner {
  using Mask = uint64_t;
  static constexpr size_t kWindow = 64;
  static constexpr bool kExact = true;

  static Mask EscapeMask(const uint8_t* from, uint8_t* to) {
    Mask mask = 0;
    for (int i = 0; i < 4; ++i) mask |= static_cast<Mask>(Lanes::Escapes(from + 16 * i, to + 16 * i)) << (16 * i);
    return mask;
  }
};

#if defined(__SSE2__)
struct Sse2Lanes {
  static uint32_t Escapes(const uint8_t* from, uint8_t* to) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(-1))));
  }
};
using Sse2Scanner = VectorScanner<Sse2Lanes>;
using NativeChunkScanner = Sse2Scanner;
#elif defined(__wasm_simd128__)
// The same scan in WebAssembly's 128-bit vectors: without it the web page
// finds escapes a 64-bit word at a time, in several operations per word.
struct Simd128Lanes {
  static uint32_t Escapes(const uint8_t* from, uint8_t* to) {
    const v128_t bytes = wasm_v128_load(from);
    wasm_v128_store(to, bytes);
    return wasm_i8x16_bitmask(wasm_i8x16_eq(bytes, wasm_i8x16_splat(-1)));
  }
};
using Simd128Scanner = VectorScanner<Simd128Lanes>;
using NativeChunkScanner = Simd128Scanner;
#else
using NativeChunkScanner = WordScanner<RegisterWord>;
#endif

// Literals move in blocks of this many bytes, two blocks at the least: most
// runs then take no branch on their length. The bytes of the last block
// after the literals are scratch.
constexpr size_t kLiteralBlock = 16;
constexpr size_t kLiteralReach = 2 * kLiteralBlock;

// An escape's copy; at distance 0 each pixel would be its own source, a
// pixel never decoded: such pixels are 0.
template <typename Word>
inline void CopyEscape(uint8_t* out, size_t distance, size_t count, size_t room) {
  if (distance == 0) {
    std::memset(out, 0, count);
  } else {
    CopyPixelsForward<Word>(out, distance, count, room);
  }
}

// The most a token of a window writes: its literals, an escape's pixels, and
// the scratch of their moves.
template <typename Scanner, typename Word>
constexpr size_t kLargestToken = Scanner::kWindow + kLiteralReach + ChunkEscapeMaxLength + sizeof(Word);

inline void CopyLiterals(uint8_t* to, const uint8_t* from, size_t run) {
  std::memcpy(to, from, kLiteralBlock);
  std::memcpy(to + kLiteralBlock, from + kLiteralBlock, kLiteralBlock);
  for (size_t i = kLiteralReach; i < run; i += kLiteralBlock) std::memcpy(to + i, from + i, kLiteralBlock);
}

template <typename Scanner, typename Word>
kzxpak_reason DecodeChunksAs(const uint8_t* data, int32_t dataLength, uint8_t* work, size_t size,
                             kzxpak_progress_fn progress, void* context) {
  if (dataLength < 0) return KZXPAK_BAD_ARGUMENT;
  if (dataLength == 0 || size == 0) return KZXPAK_OK;
  const size_t length = static_cast<size_t>(dataLength);
  size_t p = 0;  // read offset in the data block
  size_t o = 0;  // pixels written

  for (;;) {
    // A header must lie wholly inside the data block.
    if (length - p < ChunkHeaderSize) return KZXPAK_KZX_BAD_CHUNK;
    const size_t start = p;
    if (LoadU16LE(data + p) != ChunkSignature) return KZXPAK_KZX_BAD_CHUNK;
    const size_t codedLength = LoadU16LE(data + p + ChunkCodedLengthOffset);
    p += ChunkHeaderSize;
    if (ProgressAsksToStop(progress, context, static_cast<int32_t>(start), dataLength)) {
      return KZXPAK_CANCELLED;
    }

    // Tokens start while fewer than codedLength coded bytes are consumed; an
    // escape begun at one of the last two is taken whole.
    const size_t chunkEnd = p + codedLength;
    const size_t literalEnd = chunkEnd < length ? chunkEnd : length;

    // Fast: a window of coded bytes lies inside the chunk, and the blocks
    // that literals of the window move, and the parameter bytes of an
    // escape at its end, inside the data block. Each token then costs a
    // count of zero bits in the window's mask. While the picture has room
    // for the largest token, with what its moves write beyond it, no token
    // can fill the picture or run past it.
    while (p + Scanner::kWindow <= literalEnd && length - p >= Scanner::kWindow + kLiteralReach &&
           size - o >= kLargestToken<Scanner, Word>) {
      const typename Scanner::Mask escapes = Scanner::EscapeMask(data + p, work + o);
      if (escapes == 0) {  // literals only, now in place
        p += Scanner::kWindow;
        o += Scanner::kWindow;
        continue;
      }
      // The first literal run is in place already; each escape is followed
      // by the run after it.
      size_t at = CountTrailingZeros(escapes);  // the next escape's offset in the window
      o += at;
      for (;;) {
        if (!Scanner::kExact && data[p + at] != ChunkEscape) {
          work[o++] = data[p + at++];  // a literal the scan took for an escape
        } else {
          const size_t distance = data[p + at + 1];
          const size_t count = data[p + at + 2] + ChunkEscapeMinLength;
          at += 3;
          if (distance > o) return KZXPAK_KZX_COPY_BEFORE_START;
          // The room left is the largest token's at least: a word past the copy.
          CopyPixelsWithSlack<Word>(work + o, distance, count);
          o += count;
        }
        if (at >= Scanner::kWindow || size - o < kLargestToken<Scanner, Word>) break;
        const typename Scanner::Mask ahead = escapes >> at;
        if (ahead == 0) {  // literals to the end of the window
          CopyLiterals(work + o, data + p + at, Scanner::kWindow - at);
          o += Scanner::kWindow - at;
          at = Scanner::kWindow;
          break;
        }
        const size_t run = CountTrailingZeros(ahead);
        CopyLiterals(work + o, data + p + at, run);
        o += run;
        at += run;
      }
      p += at;
      if (at < Scanner::kWindow) break;  // the picture is near its end
    }

    // Careful: the rest of the chunk, each step tested against every end.
    while (p < chunkEnd) {
      if (p >= length) return KZXPAK_KZX_BAD_CHUNK;
      if (data[p] != ChunkEscape) {
        size_t run = literalEnd - p;
        if (run > size - o) run = size - o;
        const void* escape = std::memchr(data + p, ChunkEscape, run);
        if (escape != nullptr) run = static_cast<size_t>(static_cast<const uint8_t*>(escape) - (data + p));
        std::memcpy(work + o, data + p, run);
        o += run;
        p += run;
        if (o == size) return KZXPAK_OK;
        continue;
      }
      ++p;
      if (length - p < 2) return KZXPAK_KZX_BAD_CHUNK;
      const size_t distance = data[p];
      const size_t count = data[p + 1] + ChunkEscapeMinLength;
      p += 2;
      if (distance > o) return KZXPAK_KZX_COPY_BEFORE_START;
      if (count > size - o) return KZXPAK_KZX_COPY_PAST_END;
      CopyEscape<Word>(work + o, distance, count, size - o);
      o += count;
      if (o == size) return KZXPAK_OK;
    }
    if (p >= length) {
      ClearUndecoded(work, o, size);
      return KZXPAK_OK;
    }
  }
}
