// Drives the library's KZX functions on the fuzzer's bytes, as a program
// that links the library calls them: the header, the palette, and decoding
// in either row order into rows with padding, with a progress callback that
// checks what it is told and, for some inputs, asks to stop. The input ends
// right before a page that cannot be read: the library is told its length,
// and any read past it faults at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kzxpak.h"
#include "support/guarded_buffer.h"

namespace {

// Pictures up to this many pixels are decoded; larger ones only repeat the
// same paths at a cost the fuzzer cannot afford.
constexpr uint64_t kMaxPixels = 1 << 16;

struct ProgressCheck {
  int calls = 0;
  int stopAt = -1;
  int32_t lastDone = 0;
  int32_t total = -1;
};

// Offsets in the data block, never going back and always below its length,
// which never changes.
int32_t CheckProgress(void* context, int32_t done, int32_t total) {
  ProgressCheck* check = static_cast<ProgressCheck*>(context);
  const int call = check->calls++;
  if (done < 0 || done >= total || done < check->lastDone) std::abort();
  if (check->total >= 0 && total != check->total) std::abort();
  check->total = total;
  check->lastDone = done;
  return call == check->stopAt ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GuardedBuffer input(data, size);
  const uint8_t* file = input.data();
  kzx_header header;
  const kzxpak_reason headerReason = kzx_read_header(file, size, &header);
  if (kzxpak_reason_kind(headerReason) == KZXPAK_KIND_CALLER) std::abort();
  // The probe and the header agree about the magic.
  if ((kzx_probe(file, size) == 1) != (size >= KZX_PROBE_LENGTH && headerReason != KZXPAK_KZX_NOT_KZX)) {
    std::abort();
  }

  std::vector<kzx_colour> colours(256, kzx_colour{7, 7, 7, 7});
  uint32_t count = 0;
  if (kzx_read_palette(file, size, colours.data(), 256, &count) == KZXPAK_OK) {
    for (uint32_t i = 0; i < count; ++i) {
      if (colours[i].unused != 0) std::abort();
    }
  }
  if (size < 26 || kzx_check_pixel_limit(&header, kMaxPixels) != KZXPAK_OK) return 0;

  // The last bytes choose the padding, the row order and a cancellation.
  const uint8_t choice = size > 0 ? data[size - 1] : 0;
  const size_t stride = header.width + choice % 5;
  const int32_t order = (choice >> 3) & 1 ? KZX_ROWS_BOTTOM_UP : KZX_ROWS_TOP_DOWN;
  size_t needed = 0;
  if (kzx_pixels_size(&header, stride, &needed) != KZXPAK_OK) std::abort();
  std::vector<uint8_t> pixels(needed, 0xA5);
  ProgressCheck check;
  if (choice % 8 == 0) check.stopAt = choice / 8 % 4;
  const kzxpak_reason reason =
      kzx_decode(file, size, pixels.data(), pixels.size(), stride, order, CheckProgress, &check);
  if (check.calls > 0 && check.calls - 1 == check.stopAt && reason != KZXPAK_CANCELLED) std::abort();
  if (reason == KZXPAK_OK) {
    // Every byte written, each row's padding 0.
    for (size_t row = 0; row < header.height; ++row) {
      for (size_t x = header.width; x < stride; ++x) {
        if (pixels[row * stride + x] != 0) std::abort();
      }
    }
    return 0;
  }
  if (kzxpak_reason_kind(reason) == KZXPAK_KIND_CALLER) std::abort();
  // A failure leaves the block as it was, or all 0 once decoding began.
  bool untouched = true, zero = true;
  for (uint8_t pixel : pixels) {
    untouched = untouched && pixel == 0xA5;
    zero = zero && pixel == 0;
  }
  if (!untouched && !zero) std::abort();
  return 0;
}
