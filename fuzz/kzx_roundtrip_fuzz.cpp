// Round trips through both KZX encodings: the fuzzer's bytes become a small
// indexed picture, the writer encodes it in each encoding, and the image
// plug-in must decode each file back to the same picture, as a host sees it.
//
// The bytes: the width - 1 (up to 64), the palette's size - 1, then one
// index per pixel, reduced to the palette, in as many whole rows as there
// are bytes for. A picture is as large as its input, so the fuzzer's short
// inputs cost little and it grows pictures where that finds something. The
// colours are all different, so that the picture is the same exactly when
// every pixel shows the same colour.
//
// The bit stream keeps every index. The chunked encoding cannot store index
// 255: the writer moves it to an index the picture does not use, so there
// only the colours must agree and no pixel may be 255; a picture that uses
// all 256 indices must be refused, and only such a picture.
//
// The file is decoded from memory that ends right before a page that cannot
// be read, so that a read past the file faults at once, and under
// AddressSanitizer the bytes before the file are poisoned too.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "core/kzx_layout.h"
#include "image/picture_frame.h"
#include "image_plugin.h"
#include "writers/kzx_writer.h"

namespace {

constexpr uint32_t kMemoryInput = HostFlag(InputKindMemory);
constexpr uint32_t kWidest = 64;
constexpr size_t kColourTableOffset = BitmapHeaderSize;
constexpr uint8_t kChunkedEscapeIndex = ChunkEscape;

// Dies loudly: the fuzzer keeps the input that got here.
[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "round trip: %s\n", what);
  std::abort();
}

// The colour of index i: blue is the index itself, so no two are alike.
PaletteColor ColourOf(size_t i) {
  return {static_cast<uint8_t>(i * 37 + 11), static_cast<uint8_t>(i ^ 0x5A), static_cast<uint8_t>(i)};
}

// Places each file right before the guard page of one buffer, kept from
// input to input: mapping, unmapping and the TLB flush of a buffer per file
// cost more than most round trips. The buffer grows when a file is larger.
class GuardedPlace {
 public:
  const uint8_t* Hold(const std::vector<uint8_t>& file) {
    // Unpoisoned before it is unmapped too: the shadow would outlive the mapping.
    if (buffer_ != nullptr) ASAN_UNPOISON_MEMORY_REGION(buffer_->data(), buffer_->size());
    if (buffer_ == nullptr || buffer_->size() < file.size()) {
      const std::vector<uint8_t> room(std::max(file.size(), 2 * (buffer_ ? buffer_->size() : 0)));
      buffer_ = std::make_unique<GuardedBuffer>(room);
    }
    uint8_t* start = buffer_->end() - file.size();
    std::memcpy(start, file.data(), file.size());
    // What is left of earlier files must not pass for bytes of this one.
    ASAN_POISON_MEMORY_REGION(buffer_->data(), static_cast<size_t>(start - buffer_->data()));
    return start;
  }

 private:
  std::unique_ptr<GuardedBuffer> buffer_;
};

// Decodes the file as a host does and checks it shows the picture.
void CheckDecodes(const std::vector<uint8_t>& file, const IndexedPicture& picture, bool sameIndices) {
  static GuardedPlace place;
  const LPCSTR source = reinterpret_cast<LPCSTR>(place.Hold(file));
  if (IsSupported(nullptr, reinterpret_cast<UINT_PTR>(source)) != 1) Fail("not recognised");
  PictureInfo info;
  if (GetPictureInfo(source, 0, kMemoryInput, &info) != ResultOk) Fail("no picture info");
  if (info.width != static_cast<int32_t>(picture.width) ||
      info.height != static_cast<int32_t>(picture.height) || info.colorDepth != 8) {
    Fail("wrong size or depth");
  }
  HLOCAL header = nullptr;
  HLOCAL bits = nullptr;
  if (GetPicture(source, 0, kMemoryInput, &header, &bits, nullptr, 0) != ResultOk) {
    Fail("not decoded");
  }
  const auto* table = static_cast<const uint8_t*>(LocalLock(header)) + kColourTableOffset;
  const auto* rows = static_cast<const uint8_t*>(LocalLock(bits));
  const size_t stride = (picture.width + 3) & ~size_t{3};
  for (uint32_t y = 0; y < picture.height; ++y) {
    // The bitmap is bottom-up.
    const uint8_t* row = rows + (picture.height - 1 - y) * stride;
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t wanted = picture.pixels[y * picture.width + x];
      const uint8_t got = row[x];
      if (sameIndices ? got != wanted : got == kChunkedEscapeIndex) Fail("wrong index");
      const PaletteColor colour = ColourOf(wanted);
      const uint8_t* entry = table + ColorTableEntrySize * got;
      if (entry[0] != colour.blue || entry[1] != colour.green || entry[2] != colour.red) {
        Fail("wrong colour");
      }
    }
  }
  LocalUnlock(bits);
  LocalUnlock(header);
  LocalFree(bits);
  LocalFree(header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t* indices = data + 2;
  const size_t count = size - 2;
  IndexedPicture picture;
  picture.width = static_cast<uint32_t>(std::min<size_t>(1 + data[0] % kWidest, count));
  picture.height = static_cast<uint32_t>(count / picture.width);
  const size_t colours = 1 + size_t{data[1]};
  picture.palette.reserve(colours);
  for (size_t i = 0; i < colours; ++i) picture.palette.push_back(ColourOf(i));
  std::array<bool, 256> used{};
  const size_t pixelCount = size_t{picture.width} * picture.height;
  picture.pixels.reserve(pixelCount);
  for (size_t i = 0; i < pixelCount; ++i) {
    const uint8_t index = static_cast<uint8_t>(indices[i] % colours);
    picture.pixels.push_back(index);
    used[index] = true;
  }

  std::vector<uint8_t> file;
  std::string error;
  if (!EncodeKzx(picture, KzxEncoding::BitStream, &file, &error)) Fail(error.c_str());
  CheckDecodes(file, picture, true);

  const bool allIndicesUsed = std::find(used.begin(), used.end(), false) == used.end();
  file.clear();
  const bool encoded = EncodeKzx(picture, KzxEncoding::Chunked, &file, &error);
  if (encoded == allIndicesUsed) Fail("chunked: refused a picture it can hold, or the reverse");
  if (encoded) CheckDecodes(file, picture, !used[kChunkedEscapeIndex]);
  return 0;
}
