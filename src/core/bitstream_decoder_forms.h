// The bit-stream decoder, written once for each form a build may take: a bit
// buffer of 64 or 32 bits (RegisterWord: 64 on x86-64, WebAssembly and the
// i686 product with SSE2). bitstream_decoder.cpp instantiates its build's
// form; the tests instantiate both, so that the 32-bit form is tested on a
// 64-bit machine too.
//
// Every result (pixels, result code, progress positions) is that of a reader
// taking one bit at a time; what makes it fast is how the bits are had:
// - The stream is read ahead into a buffer whose lowest bit is the next stream
//   bit. A refill is one unaligned load with no branch, made before every
//   step; it leaves at least 56 bits in a 64-bit buffer, 24 in a 32-bit one.
// - A token that is a literal alone is 9 bits: the literal, then a flag of 1.
//   At a token's start the fast loop takes the literals of as many tokens as
//   a refill holds (6, or 2) at once, without a branch per token: it finds
//   the first flag of 0 among them with one count of trailing zeros, stores
//   all their literals as one word, and counts only the tokens up to that
//   flag, whose token then opens a copy run. The run's first command comes
//   from the bits the burst left, without waiting for a refill.
// - Codes come from the buffer by table: a literal is its 8 low bits
//   reversed; a copy command's index and count codes together one lookup of
//   its 11 low bits, with the end marker after it when that fits too (most
//   runs end so), unless the count code is longer (then the number of
//   trailing one-bits and the reversed bits that follow).
// - Copies move a word at a time wherever the work buffer has room after
//   them (pixel_copy.h).
// - A fast loop runs while a few words of the data block are left to load
//   and the picture has room for more than a step writes: no code can then
//   reach past the block, nor a short copy or burst fill the picture, so it
//   makes no such checks. A careful loop takes over for the rest: it tops
//   the buffer up byte by byte and then with zero bits, and checks every
//   code against the bits the block really has left; a code that would take
//   a padding bit is a truncation, exactly where the one-bit reader would
//   have found the data exhausted. Both loops are one template, so they
//   cannot differ in anything else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"
#include "core/decode_progress.h"
#include "core/bit_count.h"
#include "core/kzx_layout.h"
#include "core/pixel_copy.h"

namespace bitstream_detail {

// Base value of a count code with k one-bits before its zero bit, by k.
struct CountCodeBases {
  uint32_t of[BitStreamMaxCountPrefix + 1];
};
constexpr CountCodeBases MakeCountCodeBases() {
  CountCodeBases bases{};
  for (uint32_t k = 0; k <= BitStreamMaxCountPrefix; ++k) bases.of[k] = BitStreamCountBase(k);
  return bases;
}
inline constexpr CountCodeBases CountCodeBase = MakeCountCodeBases();

constexpr std::array<uint8_t, 256> MakeByteReversal() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int reversed = 0;
    for (int bit = 0; bit < 8; ++bit) reversed |= ((i >> bit) & 1) << (7 - bit);
    table[i] = static_cast<uint8_t>(reversed);
  }
  return table;
}
inline constexpr std::array<uint8_t, 256> ByteReversal = MakeByteReversal();

// An index code by its first five bits in reading order (bit 0 read first).
struct IndexCode {
  uint8_t index;
  uint8_t bits;
};

// The n bits of `peek` from bit `from` up, the first read most significant.
constexpr uint32_t FieldAt(uint32_t peek, uint32_t from, uint32_t n) {
  uint32_t field = 0;
  for (uint32_t i = 0; i < n; ++i) field = field << 1 | ((peek >> (from + i)) & 1);
  return field;
}

constexpr std::array<IndexCode, 1u << BitStreamMaxIndexBits> MakeIndexCodes() {
  std::array<IndexCode, 1u << BitStreamMaxIndexBits> table{};
  for (uint32_t peek = 0; peek < table.size(); ++peek) {
    for (const BitStreamIndexGroup& group : BitStreamIndexGroups) {
      if (FieldAt(peek, 0, group.prefixBits) != group.prefix) continue;
      table[peek] = {static_cast<uint8_t>(group.firstIndex + FieldAt(peek, group.prefixBits, group.fieldBits)),
                     static_cast<uint8_t>(group.prefixBits + group.fieldBits)};
      break;
    }
  }
  return table;
}
inline constexpr std::array<IndexCode, 1u << BitStreamMaxIndexBits> IndexCodes = MakeIndexCodes();
// The bits an index code is looked up by.
constexpr uint32_t IndexPeekMask = (1u << BitStreamMaxIndexBits) - 1;

// A copy command by its first CommandPeekBits bits: the index code and, when
// it fits in those bits, the count code that follows it, with the copy
// length it gives, and when the next index code fits too and repeats the
// index, the end marker it makes. Nine commands in ten of real pictures are
// decoded with this one lookup, and most runs end in the same lookup as
// their last command; the rest have their count code read on its own.
constexpr uint32_t CommandPeekBits = 11;

// Where decoding stands between two steps; a step is the literals of one or
// more tokens with their flags, or a copy command or end marker.
constexpr int AtTokenStart = -2;  // next comes a token's literal
constexpr int RunOpened = -1;     // a run's first command, which cannot end it

struct CommandCode {
  uint8_t index;
  uint8_t bits;    // with the end marker's when it ends the run; 0 when the count code is longer
  uint8_t length;  // pixels copied
  int8_t after;    // the index, or AtTokenStart when the run ends
};

constexpr std::array<CommandCode, 1u << CommandPeekBits> MakeCommandCodes() {
  std::array<CommandCode, 1u << CommandPeekBits> table{};
  for (uint32_t peek = 0; peek < table.size(); ++peek) {
    const IndexCode code = IndexCodes[peek & IndexPeekMask];
    CommandCode& entry = table[peek];
    entry.index = code.index;
    entry.after = static_cast<int8_t>(code.index);
    uint32_t k = 0;
    while (code.bits + k < CommandPeekBits && ((peek >> (code.bits + k)) & 1) != 0) ++k;
    const uint32_t bits = code.bits + 2 * k + 1;
    if (bits > CommandPeekBits) continue;
    const uint32_t x = FieldAt(peek, code.bits + k + 1, k);
    entry.bits = static_cast<uint8_t>(bits);
    entry.length = static_cast<uint8_t>(CountCodeBase.of[k] + x + BitStreamShortestCopy(code.index));
    const IndexCode next = IndexCodes[(peek >> bits) & IndexPeekMask];
    if (next.index == code.index && bits + next.bits <= CommandPeekBits) {
      entry.bits = static_cast<uint8_t>(bits + next.bits);
      entry.after = AtTokenStart;
    }
  }
  return table;
}
inline constexpr std::array<CommandCode, 1u << CommandPeekBits> CommandCodes = MakeCommandCodes();

// A distance no copy may use: larger than any number of pixels written.
constexpr size_t NoSource = SIZE_MAX;

// How far back each index reaches, in pixels. In pictures 1 or 2 pixels wide
// some neighbours come out at 0 or -1 pixels back, which would copy pixels
// onto themselves or from ahead of the output: such an index has no source.
struct DistanceTable {
  size_t distance[BitStreamDistanceCount];
};

inline DistanceTable BuildDistanceTable(int32_t width) {
  DistanceTable table;
  for (int i = 0; i < BitStreamDistanceCount; ++i) {
    const int64_t back = BitStreamDistance(i, width);
    table.distance[i] = back >= 1 ? static_cast<size_t>(back) : NoSource;
  }
  return table;
}

// The reader's state. `buffer` holds the next unread bits, the next one
// lowest; its low `available` bits are stream bits, of which the top
// `padding` are zero bits standing for bytes past the end of the data block.
// Bits at and above `available` may already hold copies of the bytes at
// `next`: a refill ORs the same values over them.
template <typename Buffer>
struct BitReader {
  static constexpr uint32_t kBits = 8 * sizeof(Buffer);
  // What a refill leaves at least: all but the bits of a byte.
  static constexpr uint32_t kRefilled = kBits - 8;

  const uint8_t* next;  // first byte not yet in the buffer
  const uint8_t* end;   // one past the data block
  Buffer buffer;
  uint32_t available;
  uint32_t padding;
};

// Needs sizeof(Buffer) bytes left to load; leaves kRefilled bits or more.
template <typename Buffer>
inline void RefillFast(BitReader<Buffer>& r) {
  r.buffer |= static_cast<Buffer>(LoadWordLE<Buffer>(r.next) << r.available);
  r.next += (BitReader<Buffer>::kBits - 1 - r.available) >> 3;
  r.available |= BitReader<Buffer>::kRefilled;
}

// Near the end of the data block: leaves more than kRefilled bits, padding
// included.
template <typename Buffer>
inline void RefillCareful(BitReader<Buffer>& r) {
  while (r.available <= BitReader<Buffer>::kRefilled) {
    if (r.next < r.end) {
      r.buffer |= static_cast<Buffer>(static_cast<Buffer>(*r.next++) << r.available);
    } else {
      r.padding += 8;
    }
    r.available += 8;
  }
}

template <bool kCareful, typename Buffer>
inline void Refill(BitReader<Buffer>& r) {
  if (kCareful) {
    RefillCareful(r);
  } else {
    RefillFast(r);
  }
}

// In the fast loop every code fits in the bits a refill leaves.
template <bool kCareful, typename Buffer>
inline bool HasBits(const BitReader<Buffer>& r, uint32_t bits) {
  return !kCareful || bits <= r.available - r.padding;
}

template <typename Buffer>
inline void Consume(BitReader<Buffer>& r, uint32_t bits) {
  r.buffer >>= bits;
  r.available -= bits;
}

// The read position of the one-bit reader after the bits consumed so far:
// the offset just past the 32-bit word that holds the next unread bit.
template <typename Buffer>
inline uint64_t ReadPosition(const BitReader<Buffer>& r, const uint8_t* data) {
  return BitStreamReadPosition(8 * static_cast<uint64_t>(r.next - data) + r.padding - r.available);
}

// The k low bits of `bits` reversed (k <= 22): a field read most significant
// bit first.
template <typename Buffer>
inline uint32_t ReverseLowBits(Buffer bits, uint32_t k) {
  const uint32_t reversed = static_cast<uint32_t>(ByteReversal[bits & 0xFF]) << 16 |
                            static_cast<uint32_t>(ByteReversal[(bits >> 8) & 0xFF]) << 8 |
                            ByteReversal[(bits >> 16) & 0xFF];
  return (reversed >> (24 - k)) & ((1u << k) - 1);
}

// A count code longer than a command lookup holds, or one the careful loop
// must check against the end of the block. KZXPAK_KZX_BAD_CODE for more
// one-bits than a count code has (ones the data really holds: padding bits
// are zero), KZXPAK_KZX_DATA_ENDS_EARLY when the code runs off the block.
template <bool kCareful, typename Buffer>
inline kzxpak_reason ReadCountCode(BitReader<Buffer>& r, uint32_t* value) {
  Refill<kCareful>(r);
  const uint32_t k = CountTrailingOnes(r.buffer);
  if (k > BitStreamMaxCountPrefix) return KZXPAK_KZX_BAD_CODE;
  if (!HasBits<kCareful>(r, k + 1)) return KZXPAK_KZX_DATA_ENDS_EARLY;
  Consume(r, k + 1);
  Refill<kCareful>(r);
  if (!HasBits<kCareful>(r, k)) return KZXPAK_KZX_DATA_ENDS_EARLY;
  *value = CountCodeBase.of[k] + ReverseLowBits(r.buffer, k);
  Consume(r, k);
  return KZXPAK_OK;
}

// The tokens whose literals the fast loop takes at once: as many 9-bit
// literal-and-flag pairs as a refill holds.
template <typename Buffer>
constexpr uint32_t kBurstTokens = BitReader<Buffer>::kRefilled / 9;

// The flag bits of those tokens, where each would be if all are literals alone.
template <typename Buffer>
constexpr Buffer MakeBurstFlags() {
  Buffer flags = 0;
  for (uint32_t i = 0; i < kBurstTokens<Buffer>; ++i) flags |= static_cast<Buffer>(Buffer{1} << (9 * i + 8));
  return flags;
}
template <typename Buffer>
constexpr Buffer kBurstFlags = MakeBurstFlags<Buffer>();
// The last of them: the bits of all the tokens end just past it.
template <typename Buffer>
constexpr Buffer kLastBurstFlag = static_cast<Buffer>(Buffer{1} << (9 * kBurstTokens<Buffer> - 1));

// The longest copy a command lookup gives.
constexpr size_t MaxLookupLength() {
  size_t longest = 0;
  for (const CommandCode& code : CommandCodes) longest = code.length > longest ? code.length : longest;
  return longest;
}

// A step of the fast loop starts only while this much of the data block is
// left to load: its refills (three for a long count code in a 32-bit
// buffer) all read within it;
template <typename Buffer>
constexpr ptrdiff_t kFastInput = 4 * sizeof(Buffer);
// and while the picture has room for more than a step writes: a burst's
// literals, the copy of a command lookup and the word of slack of their
// moves. Such steps then need no test against the picture's end.
template <typename Buffer>
constexpr size_t kFastRoom = kBurstTokens<Buffer> + MaxLookupLength() + sizeof(Buffer);

template <typename Buffer>
struct DecoderState {
  BitReader<Buffer> reader;
  size_t written;       // pixels written; the offset of the next one
  int previous;         // AtTokenStart, RunOpened, or the run's last index
  uint32_t tokensLeft;  // tokens of the current group not yet begun
};

enum class StepsEnd { GroupDone, Finished, NearEnd };

// Decodes steps until the group's last token is complete (GroupDone), the
// decode has its result (Finished, *result set), or, in the fast loop, too
// little of the data block is left to load or of the picture to fill
// (NearEnd, at a step boundary).
template <typename Buffer, bool kCareful>
StepsEnd DecodeSteps(DecoderState<Buffer>& state, uint8_t* work, size_t size, const DistanceTable& table,
                     kzxpak_reason* result) {
  constexpr uint32_t kBurst = kBurstTokens<Buffer>;
  BitReader<Buffer> r = state.reader;
  size_t o = state.written;
  int previous = state.previous;
  uint32_t tokensLeft = state.tokensLeft;
  StepsEnd end;
  auto fits = [&r](uint32_t bits) { return HasBits<kCareful>(r, bits); };

  for (;;) {
    if (!kCareful && (r.end - r.next < kFastInput<Buffer> || size - o < kFastRoom<Buffer>)) {
      end = StepsEnd::NearEnd;
      break;
    }
    Refill<kCareful>(r);

    if (previous == AtTokenStart) {
      if (tokensLeft == 0) {
        end = StepsEnd::GroupDone;
        break;
      }
      // A burst of tokens, when the group has that many left.
      if (!kCareful && tokensLeft >= kBurst) {
        const Buffer bits = r.buffer;
        const Buffer runFlags = static_cast<Buffer>(~bits & kBurstFlags<Buffer>);
        // The tokens up to and including the first that opens a run, or all
        // of them: the flag of token i is bit 9i + 8, so the bits they take
        // end just past the lowest flag of 0, or past the last flag.
        const uint32_t consumed =
            CountTrailingZeros(static_cast<Buffer>(runFlags | kLastBurstFlag<Buffer>)) + 1;
        Buffer literals = 0;
        for (uint32_t i = 0; i < kBurst; ++i) {
          const Buffer literal = ByteReversal[(bits >> (9 * i)) & 0xFF];
          literals |= static_cast<Buffer>(literal << (8 * i));
        }
        StoreWordLE(work + o, literals);
        Consume(r, consumed);
        const uint32_t taken = consumed / 9;
        o += taken;
        tokensLeft -= taken;
        if (runFlags == 0) continue;
        previous = RunOpened;
      } else {
        --tokensLeft;
        if (!fits(8)) {
          *result = KZXPAK_KZX_DATA_ENDS_EARLY;
          end = StepsEnd::Finished;
          break;
        }
        work[o++] = ByteReversal[r.buffer & 0xFF];
        if (o == size) {  // no flag follows the picture's last pixel
          *result = KZXPAK_OK;
          end = StepsEnd::Finished;
          break;
        }
        if (!fits(9)) {
          *result = KZXPAK_KZX_DATA_ENDS_EARLY;
          end = StepsEnd::Finished;
          break;
        }
        const bool tokenEnds = (r.buffer >> 8) & 1;
        Consume(r, 9);
        if (tokenEnds) continue;
        previous = RunOpened;
      }
      // The run's first command comes from the bits left, when they hold a
      // lookup's worth: no refill between them.
      if (r.available < CommandPeekBits) continue;
    }

    const CommandCode command = CommandCodes[r.buffer & ((1u << CommandPeekBits) - 1)];
    if (command.index == previous) {  // the end marker
      const uint32_t indexBits = IndexCodes[r.buffer & IndexPeekMask].bits;
      if (!fits(indexBits)) {
        *result = KZXPAK_KZX_DATA_ENDS_EARLY;
        end = StepsEnd::Finished;
        break;
      }
      Consume(r, indexBits);
      previous = AtTokenStart;
      continue;
    }
    if (!kCareful && command.bits != 0) {
      // The fast loop's room holds the copy and its slack.
      Consume(r, command.bits);
      previous = command.after;
      const size_t distance = table.distance[command.index];
      if (distance > o) {
        *result = KZXPAK_KZX_COPY_BEFORE_START;
        end = StepsEnd::Finished;
        break;
      }
      CopyPixelsWithSlack<Buffer>(work + o, distance, command.length);
      o += command.length;
      continue;
    }
    size_t length = command.length;
    if (command.bits != 0 && fits(command.bits)) {
      Consume(r, command.bits);
      previous = command.after;
    } else {
      // A long count code, or one the careful loop must read bit by bit
      // against the end of the block.
      previous = command.index;
      uint32_t value = 0;
      const uint32_t indexBits = IndexCodes[r.buffer & IndexPeekMask].bits;
      if (!fits(indexBits)) {
        *result = KZXPAK_KZX_DATA_ENDS_EARLY;
        end = StepsEnd::Finished;
        break;
      }
      Consume(r, indexBits);
      const kzxpak_reason count = ReadCountCode<kCareful>(r, &value);
      if (count != KZXPAK_OK) {
        *result = count;
        end = StepsEnd::Finished;
        break;
      }
      length = static_cast<size_t>(value) + BitStreamShortestCopy(command.index);
    }

    const size_t distance = table.distance[command.index];
    if (distance > o || length > size - o) {
      *result = distance > o ? KZXPAK_KZX_COPY_BEFORE_START : KZXPAK_KZX_COPY_PAST_END;
      end = StepsEnd::Finished;
      break;
    }
    CopyPixelsForward<Buffer>(work + o, distance, length, size - o);
    o += length;
    if (o == size) {  // no end marker follows the picture's last pixel
      *result = KZXPAK_OK;
      end = StepsEnd::Finished;
      break;
    }
  }

  state.reader = r;
  state.written = o;
  state.previous = previous;
  state.tokensLeft = tokensLeft;
  return end;
}

}  // namespace bitstream_detail

// Not stack-protected: the canary cost the bit stream 3 % of GetPicture's
// speed (pelko_bench, geometric means), and this frame holds nothing that the
// data indexes, only the distance table, written at fixed places, and scalars.
template <typename Buffer>
__attribute__((no_stack_protector)) kzxpak_reason DecodeBitStreamAs(
    const uint8_t* data, int32_t dataLength, uint8_t* work, int32_t width, int32_t height,
    kzxpak_progress_fn progress, void* context) {
  using namespace bitstream_detail;
  if (dataLength < 0 || width < 0 || height < 0) return KZXPAK_BAD_ARGUMENT;
  if (dataLength == 0) return KZXPAK_OK;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (pixels > SIZE_MAX) return KZXPAK_BAD_ARGUMENT;
  const size_t size = static_cast<size_t>(pixels);
  // An empty picture is complete before the first token.
  if (size == 0) return KZXPAK_OK;

  const DistanceTable table = BuildDistanceTable(width);
  const uint32_t groupTokens = BitStreamGroupTokens(static_cast<uint32_t>(dataLength));
  DecoderState<Buffer> state = {{data, data + dataLength, 0, 0, 0}, 0, AtTokenStart, 0};
  uint64_t reported = 0;

  for (;;) {
    if (ProgressAsksToStop(progress, context, static_cast<int32_t>(reported), dataLength)) {
      return KZXPAK_CANCELLED;
    }
    state.tokensLeft = groupTokens;
    kzxpak_reason result = KZXPAK_OK;
    StepsEnd end = DecodeSteps<Buffer, false>(state, work, size, table, &result);
    if (end == StepsEnd::NearEnd) end = DecodeSteps<Buffer, true>(state, work, size, table, &result);
    if (end == StepsEnd::Finished) return result;

    reported = ReadPosition(state.reader, data);
    if (reported >= static_cast<uint64_t>(dataLength)) {
      ClearUndecoded(work, state.written, size);
      return KZXPAK_OK;
    }
  }
}
