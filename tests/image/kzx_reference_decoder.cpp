/*
 * Decodes KZX pixel data the slow, literal way: the bit-stream encoding is read one bit at a time
 * through a reader that fetches little-endian 32-bit words, and the chunked encoding is read one
 * byte at a time. DecodeKzxForReference parses the header and checks the palette and data block
 * against the file size. It then zero-fills the pixel buffer and hands it to the decoder that the
 * encoding field selects. Both decoders write into a cleared work buffer and call progress before
 * each token group or chunk. On every exit they go through finish, which stores in the trace how
 * many pixels were written.
 */
#include "image/kzx_reference_decoder.h"

#include "core/byte_order.h"
#include "core/kzx_layout.h"

namespace {

// The one-bit reader: a 32-bit word, a one-bit mask, the offset of the next
// word. Bytes of a word beyond the data block are never read.
class OneBitReader {
 public:
  // The first word is fetched here and next_ already points at the second, so Read can take bit 0
  // without a load; bytes past length read as zero, so a block shorter than a word still works.
  OneBitReader(const uint8_t* data, int32_t length) : data_(data), length_(length) {
    word_ = WordAt(0);
  }
  // False when the bit lies beyond the data block.
  bool Read(uint32_t* bit) {
    // The bound is by byte, not by word: with length 5, bits 0 to 39 can be read, and the
    // zero-filled rest of the second word never is.
    if (bitIndex_ / 8 >= static_cast<uint64_t>(length_)) return false;
    *bit = (word_ & mask_) != 0 ? 1 : 0;
    ++bitIndex_;
    // Rotating keeps the mask a single bit; it returns to 1 after 32 reads, when the word is used
    // up and the next one is loaded.
    mask_ = (mask_ << 1) | (mask_ >> 31);
    if (mask_ == 1) {
      word_ = WordAt(next_);
      next_ += BitStreamWordBytes;
    }
    return true;
  }
  // Most significant bit first.
  bool ReadField(uint32_t bits, uint32_t* value) {
    *value = 0;
    // When a read fails, value holds only the bits taken so far, and every caller then gives up; a
    // zero-width field reads nothing and gives 0.
    for (uint32_t i = 0; i < bits; ++i) {
      uint32_t bit;
      if (!Read(&bit)) return false;
      *value = (*value << 1) | bit;
    }
    return true;
  }
  // Just past the word that holds the next unread bit.
  uint64_t Next() const { return next_; }

 private:
  // Byte i goes to bits 8i and up, so stream bit n is bit n % 8 of byte n / 8.
  uint32_t WordAt(uint64_t offset) const {
    uint32_t word = 0;
    for (uint32_t i = 0; i < BitStreamWordBytes; ++i) {
      if (offset + i < static_cast<uint64_t>(length_)) word |= static_cast<uint32_t>(data_[offset + i]) << (8 * i);
    }
    return word;
  }
  const uint8_t* data_;
  int32_t length_;
  uint32_t word_ = 0;
  uint32_t mask_ = 1;
  uint64_t next_ = BitStreamWordBytes;
  uint64_t bitIndex_ = 0;
};

// The prefix bits one at a time, until they name a group; then its field.
bool ReadIndex(OneBitReader& reader, int* index) {
  // Each new prefix bit is tried against every group of that prefix length; a bit string that no
  // group names keeps the loop reading until the data ends and false comes back, so there is no
  // separate bad-index result.
  uint32_t prefix = 0;
  for (uint32_t prefixBits = 1;; ++prefixBits) {
    uint32_t bit;
    if (!reader.Read(&bit)) return false;
    prefix = prefix << 1 | bit;
    for (const BitStreamIndexGroup& group : BitStreamIndexGroups) {
      if (group.prefixBits != prefixBits || group.prefix != prefix) continue;
      uint32_t x;
      if (!reader.ReadField(group.fieldBits, &x)) return false;
      *index = group.firstIndex + static_cast<int>(x);
      return true;
    }
  }
}

// A truncated code ends early; one with more one-bits than any count code
// has is a code the format does not have.
kzxpak_reason ReadCount(OneBitReader& reader, uint32_t* value) {
  // k counts leading one-bits until a zero, then k field bits follow: for example 1, 1, 0 and a
  // 2-bit x give BitStreamCountBase(2) + x; with k 0 no field is read and the value is
  // BitStreamCountBase(0).
  uint32_t k = 0;
  for (;;) {
    uint32_t bit;
    if (!reader.Read(&bit)) return KZXPAK_KZX_DATA_ENDS_EARLY;
    if (bit == 0) break;
    if (++k > BitStreamMaxCountPrefix) return KZXPAK_KZX_BAD_CODE;
  }
  uint32_t x;
  if (!reader.ReadField(k, &x)) return KZXPAK_KZX_DATA_ENDS_EARLY;
  *value = BitStreamCountBase(k) + x;
  return KZXPAK_OK;
}

// Cancels only when a callback is given and it returns nonzero.
bool Stop(kzxpak_progress_fn progress, void* context, int32_t position, int32_t total) {
  return progress != nullptr && progress(context, position, total) != 0;
}

}  // namespace

kzxpak_reason ReferenceBitStream(const uint8_t* data, int32_t dataLength, uint8_t* work,
                              int32_t width, int32_t height, kzxpak_progress_fn progress,
                              void* context, ReferenceTrace* trace) {
  // A local trace lets every exit record written without a null check.
  ReferenceTrace unused;
  if (trace == nullptr) trace = &unused;
  int64_t o = 0;
  auto finish = [&](kzxpak_reason result) {
    trace->written = static_cast<size_t>(o);
    return result;
  };
  // Empty data or a zero-sized picture succeeds with nothing written.
  if (dataLength == 0) return finish(KZXPAK_OK);
  const int64_t size = static_cast<int64_t>(width) * height;
  if (size == 0) return finish(KZXPAK_OK);
  // How many tokens lie between progress calls is derived from the data length alone.
  const uint32_t groupTokens = BitStreamGroupTokens(static_cast<uint32_t>(dataLength));
  OneBitReader reader(data, dataLength);
  int64_t reported = 0;
  for (;;) {
    // reported is the byte offset just past the word that holds the next unread bit, and 0 before
    // the first group.
    if (Stop(progress, context, static_cast<int32_t>(reported), dataLength)) return finish(KZXPAK_CANCELLED);
    for (uint32_t token = 0; token < groupTokens; ++token) {
      uint32_t literal, flag;
      if (!reader.ReadField(BitStreamLiteralBits, &literal)) return finish(KZXPAK_KZX_DATA_ENDS_EARLY);
      work[o++] = static_cast<uint8_t>(literal);
      // Size is checked before the flag is read, so no flag has to follow the last pixel.
      if (o == size) return finish(KZXPAK_OK);
      if (!reader.ReadField(BitStreamFlagBits, &flag)) return finish(KZXPAK_KZX_DATA_ENDS_EARLY);
      if (flag == BitStreamTokenEnds) continue;
      // A run of copies ends when an index repeats the one before it: indexes 3, 5, 5 give two
      // copies; -1 keeps the first index from ending the run.
      int previous = -1;
      for (;;) {
        int index;
        uint32_t value;
        if (!ReadIndex(reader, &index)) return finish(KZXPAK_KZX_DATA_ENDS_EARLY);
        if (index == previous) break;
        previous = index;
        const kzxpak_reason count = ReadCount(reader, &value);
        if (count != KZXPAK_OK) return finish(count);
        const int64_t length = int64_t{value} + BitStreamShortestCopy(index);
        const int64_t d = BitStreamDistance(index, width);
        // d must reach back 1 to o pixels; a neighbour 0 or fewer pixels back is treated as a copy
        // from before the first pixel.
        if (d <= 0 || d > o) return finish(KZXPAK_KZX_COPY_BEFORE_START);
        if (o + length > size) return finish(KZXPAK_KZX_COPY_PAST_END);
        // The copy goes forward byte by byte, so an overlapping copy repeats: o 10, d 1, length 3
        // fills pixels 10 to 12 with pixel 9.
        for (int64_t j = 0; j < length; ++j) work[o + j] = work[o - d + j];
        o += length;
        if (o == size) return finish(KZXPAK_OK);
      }
    }
    // After a full group, data that is used up ends the decode with OK even if pixels remain;
    // those stay as cleared.
    reported = static_cast<int64_t>(reader.Next());
    if (reported >= dataLength) return finish(KZXPAK_OK);
  }
}

kzxpak_reason ReferenceChunks(const uint8_t* data, int32_t dataLength, uint8_t* work, size_t size,
                           kzxpak_progress_fn progress, void* context, ReferenceTrace* trace) {
  ReferenceTrace unused;
  if (trace == nullptr) trace = &unused;
  size_t o = 0;
  auto finish = [&](kzxpak_reason result) {
    trace->written = o;
    return result;
  };
  if (dataLength == 0 || size == 0) return finish(KZXPAK_OK);
  const int64_t length = dataLength;
  int64_t p = 0;
  for (;;) {
    // Each chunk needs its whole header inside the block, so bytes left over after a complete
    // chunk that are too few for a header are a bad chunk.
    if (p + static_cast<int64_t>(ChunkHeaderSize) > length) return finish(KZXPAK_KZX_BAD_CHUNK);
    if (LoadU16LE(data + p) != ChunkSignature) return finish(KZXPAK_KZX_BAD_CHUNK);
    const uint32_t codedLength = LoadU16LE(data + p + ChunkCodedLengthOffset);
    const int64_t start = p;
    p += ChunkHeaderSize;
    if (Stop(progress, context, static_cast<int32_t>(start), dataLength)) return finish(KZXPAK_CANCELLED);
    trace->chunks.push_back({codedLength, 0});
    // The reference is taken afresh for each chunk, after that chunk's push_back.
    uint32_t& k = trace->chunks.back().consumed;
    // An escape adds 3 to k, so if an escape starts on a chunk's last coded byte, consumed ends 2
    // past codedLength; the trace keeps both values.
    while (k < codedLength) {
      if (p >= length) return finish(KZXPAK_KZX_BAD_CHUNK);
      const uint8_t b = data[p];
      ++p;
      ++k;
      if (b != ChunkEscape) {
        work[o++] = b;
        if (o == size) return finish(KZXPAK_OK);
        continue;
      }
      if (p + 2 > length) return finish(KZXPAK_KZX_BAD_CHUNK);
      const size_t d = data[p];
      // The distance is one byte; the count is the next byte plus ChunkEscapeMinLength.
      const size_t n = data[p + 1] + ChunkEscapeMinLength;
      p += 2;
      k += 2;
      if (d > o) return finish(KZXPAK_KZX_COPY_BEFORE_START);
      if (o + n > size) return finish(KZXPAK_KZX_COPY_PAST_END);
      // With d 0 the loop copies each pixel onto itself, so those pixels keep the cleared buffer's
      // 0.
      if (d == 0) ++trace->zeroDistanceEscapes;
      // o 5, d 2, n 4 gives pixels 3, 4, 3, 4 at positions 5 to 8.
      for (size_t i = 0; i < n; ++i) work[o + i] = work[o - d + i];
      o += n;
      if (o == size) return finish(KZXPAK_OK);
    }
    // The decode ends with OK once a chunk ends exactly at the block's end; any bytes after it
    // must begin another chunk.
    if (p >= length) return finish(KZXPAK_OK);
  }
}

ReferencePicture DecodeKzxForReference(const std::vector<uint8_t>& file) {
  ReferencePicture picture;
  // If the file is too short for a header, result keeps its default KZXPAK_KZX_DATA_OUTSIDE and
  // pixels stays empty.
  if (file.size() < KzxHeaderSize) return picture;
  picture.encoding = LoadU16LE(&file[KzxEncodingOffset]);
  picture.width = LoadU16LE(&file[KzxWidthOffset]);
  picture.height = LoadU16LE(&file[KzxHeightOffset]);
  const size_t paletteBytes = KzxPaletteEntrySize * LoadU16LE(&file[KzxPaletteCountOffset]);
  const size_t dataStart = KzxHeaderSize + paletteBytes + LoadU16LE(&file[KzxExtraLengthOffset]);
  const uint32_t dataLength = LoadU32LE(&file[KzxDataLengthOffset]);
  // The palette ends before dataStart, so this check covers it too; the INT32_MAX bound lets
  // dataLength be passed as the decoders' int32_t.
  if (dataStart > file.size() || file.size() - dataStart < dataLength || dataLength > INT32_MAX) {
    return picture;
  }
  picture.palette.assign(file.begin() + KzxHeaderSize, file.begin() + KzxHeaderSize + paletteBytes);
  const size_t size = static_cast<size_t>(picture.width) * picture.height;
  picture.pixels.assign(size, 0);
  const uint8_t* data = file.data() + dataStart;
  const int32_t length = static_cast<int32_t>(dataLength);
  // Any encoding value other than the bit stream's goes to the chunk decoder.
  if (picture.encoding == KzxEncodingBitStream) {
    picture.result = ReferenceBitStream(data, length, picture.pixels.data(), static_cast<int32_t>(picture.width),
                                        static_cast<int32_t>(picture.height), nullptr, nullptr, &picture.trace);
  } else {
    picture.result = ReferenceChunks(data, length, picture.pixels.data(), size, nullptr, nullptr, &picture.trace);
  }
  return picture;
}
