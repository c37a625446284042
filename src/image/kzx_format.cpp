#include "image/kzx_format.h"

#include "frame/host_result.h"
#include "kzxpak.h"

namespace {

// How much of a file an operation reads: the header, the header and the
// palette, or all of it up to the data block's end.
enum class Reach { Header, Palette, Data };

// The bytes of the file the library may read from input.data on. A mapped
// file or a block of known size ends where its bounds do. A block of the
// host's memory has no known end: there the file is as long as its header
// says the operation's reach is, when all of that can be read, and else only
// its header, so that the library answers why the rest is missing. Only that
// reach is tested, as the platform's read-access test takes time by the page.
size_t FileLength(const InputView& input, Reach reach) {
  if (input.bounds.kind != InputBounds::Unknown) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(input.data);
    const uintptr_t end = reinterpret_cast<uintptr_t>(input.bounds.end);
    return at < end ? static_cast<size_t>(end - at) : 0;
  }
  if (!IsReadable(input.bounds, input.data, KzxHeaderSize)) return 0;
  if (reach == Reach::Header) return KzxHeaderSize;
  kzx_header header;
  kzx_read_header(input.data, KzxHeaderSize, &header);  // fills what the header says
  const uint64_t extent = reach == Reach::Palette
                              ? KzxHeaderSize + uint64_t{KzxPaletteEntrySize} * header.palette_count
                              : header.data_offset + header.data_length;
  if (extent <= SIZE_MAX && IsReadable(input.bounds, input.data, extent)) {
    return static_cast<size_t>(extent);
  }
  return KzxHeaderSize;
}

}  // namespace

int32_t TestKzxHeader(const uint8_t* header) { return kzx_probe(header, KZX_PROBE_LENGTH); }

ResultCode FillPictureInfo(const InputView& input, PictureInfo* info) {
  // The plug-in reports the size whenever the header is there, whatever the
  // rest of the file holds: that is found out when the picture is decoded.
  const size_t length = FileLength(input, Reach::Header);
  if (length < KzxHeaderSize) return ResultBadData;
  kzx_header header;
  kzx_read_header(input.data, length, &header);
  info->left = 0;
  info->top = 0;
  info->width = static_cast<int32_t>(header.width);
  info->height = static_cast<int32_t>(header.height);
  info->xDensity = 1;
  info->yDensity = 1;
  info->colorDepth = KzxColorDepth;
  info->textHandle = 0;
  return ResultOk;
}

ResultCode FillPalette(const InputView& input, uint8_t* colorTable, uint32_t entryCapacity) {
  // A colour-table entry is a kzx_colour: blue, green, red and a zero byte.
  return HostResultOf(kzx_read_palette(input.data, FileLength(input, Reach::Palette),
                                       reinterpret_cast<kzx_colour*>(colorTable), entryCapacity,
                                       nullptr));
}

ResultCode DecodePixels(const InputView& input, uint8_t* pixels, int32_t stride, int32_t height,
                        ProgressCallback progress, intptr_t userData) {
  // The pixel block was sized from the same header; one that does not fit
  // the picture is not written into.
  const size_t length = FileLength(input, Reach::Data);
  if (length >= KzxHeaderSize) {
    kzx_header header;
    kzx_read_header(input.data, length, &header);  // fills the fields whatever else it finds
    if (height < 0 || static_cast<uint32_t>(height) != header.height) return ResultBadData;
  }
  if (stride < 0 || height < 0) return ResultBadData;
  const uint64_t blockBytes = uint64_t{static_cast<uint32_t>(stride)} * static_cast<uint32_t>(height);
  if (blockBytes > SIZE_MAX) return ResultBadData;
  HostProgress host = {progress, userData};
  return HostResultOf(kzx_decode(input.data, length, pixels,
                                 static_cast<size_t>(blockBytes), static_cast<size_t>(stride),
                                 KZX_ROWS_BOTTOM_UP, HostProgress::Relay, &host));
}
