#include "image/picture_frame.h"

#include "core/byte_order.h"
#include "frame/host_arguments.h"
#include "frame/movable_block.h"

namespace {

// Movable, zero-filled: what the host expects to lock and free itself.
constexpr UINT HostBlockFlags = LMEM_MOVEABLE | LMEM_ZEROINIT;

struct InfoRequest {
  const PictureOperations* operations;
  PictureInfo* pictureInfo;
};

ResultCode RunFillInfo(const InputView& input, void* context) {
  InfoRequest* request = static_cast<InfoRequest*>(context);
  if (IsBadWritePtr(request->pictureInfo, sizeof(PictureInfo))) return RefuseHostPointer();
  // Filled here first: the host's record is written only with what the file
  // really held.
  PictureInfo info;
  const ResultCode result = request->operations->fillInfo(input, &info);
  if (result != ResultOk) return result;
  if (!ReleaseInput(input)) return ResultReadError;
  *request->pictureInfo = info;
  return ResultOk;
}

struct PictureRequest {
  const PictureOperations* operations;
  HLOCAL* bitmapInfoOut;
  HLOCAL* bitsOut;
  ProgressCallback progress;
  intptr_t userData;
};

// The host finds each handle in its location as soon as the block exists,
// during the progress calls too. Once the information block exists, a
// failure leaves 0 in both locations; declared before the blocks, this goes
// after them.
class PublishedHandles {
 public:
  explicit PublishedHandles(const PictureRequest& request) : request_(request) {}
  ~PublishedHandles() {
    if (!published_ || handedOver_) return;
    *request_.bitmapInfoOut = nullptr;
    *request_.bitsOut = nullptr;
  }
  PublishedHandles(const PublishedHandles&) = delete;
  PublishedHandles& operator=(const PublishedHandles&) = delete;

  void Info(HLOCAL handle) {
    *request_.bitmapInfoOut = handle;
    published_ = true;
  }
  void Bits(HLOCAL handle) { *request_.bitsOut = handle; }
  void HandedOver() { handedOver_ = true; }

 private:
  const PictureRequest& request_;
  bool published_ = false;
  bool handedOver_ = false;
};

// BITMAPINFOHEADER, field by field.
void WriteBitmapHeader(uint8_t* header, const PictureInfo& info, uint32_t imageSize) {
  StoreU32LE(header + 0, BitmapHeaderSize);
  StoreU32LE(header + 4, static_cast<uint32_t>(info.width));
  StoreU32LE(header + 8, static_cast<uint32_t>(info.height));  // positive: rows bottom-up
  StoreU16LE(header + 12, 1);                                  // planes
  StoreU16LE(header + 14, static_cast<uint16_t>(info.colorDepth));
  StoreU32LE(header + 16, 0);  // uncompressed
  StoreU32LE(header + 20, imageSize);
  StoreU32LE(header + 24, 0);  // horizontal pixels per metre
  StoreU32LE(header + 28, 0);  // vertical pixels per metre
  StoreU32LE(header + 32, 0);  // colours used: all of the table
  StoreU32LE(header + 36, 0);  // colours important: all
}

// The stride and bytes of the pixel block; false when such a block cannot be
// had: the stride or the block would not fit the bitmap's 32-bit fields.
bool PixelBlockSize(const PictureInfo& info, int32_t* stride, uint32_t* bytes) {
  const int64_t rowBytes = BitmapStride(info.colorDepth, info.width);
  if (rowBytes < 0 || info.height < 0) return false;
  const uint64_t size = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(info.height);
  if (size > UINT32_MAX || size > SIZE_MAX) return false;
  *stride = static_cast<int32_t>(rowBytes);
  *bytes = static_cast<uint32_t>(size);
  return true;
}

ResultCode BuildBitmap(const InputView& input, void* context) {
  const PictureRequest& request = *static_cast<PictureRequest*>(context);
  const PictureOperations& operations = *request.operations;
  // Locations the host wants the handles in but that cannot take them.
  if (IsBadWritePtr(request.bitmapInfoOut, sizeof(HLOCAL)) ||
      IsBadWritePtr(request.bitsOut, sizeof(HLOCAL))) {
    return RefuseHostPointer();
  }

  PictureInfo info;
  ResultCode result = operations.fillInfo(input, &info);
  if (result != ResultOk) return result;
  const int32_t entries = ColorTableEntries(info.colorDepth);
  if (entries < 0) return ResultNotImplemented;

  PublishedHandles handles(request);
  MovableBlock infoBlock;
  if (!infoBlock.Allocate(HostBlockFlags, BitmapHeaderSize + ColorTableEntrySize * entries)) {
    *request.bitmapInfoOut = nullptr;
    return ResultNoMemory;
  }
  handles.Info(infoBlock.handle());
  uint8_t* header = infoBlock.Lock();
  if (header == nullptr) return ResultMemoryError;

  int32_t stride = 0;
  uint32_t pixelBytes = 0;
  const bool fits = PixelBlockSize(info, &stride, &pixelBytes);
  WriteBitmapHeader(header, info, pixelBytes);
  // A block too large for the bitmap's fields fails as an allocation would.
  MovableBlock bitsBlock;
  if (!fits || !bitsBlock.Allocate(HostBlockFlags, pixelBytes)) return ResultNoMemory;
  handles.Bits(bitsBlock.handle());
  uint8_t* pixels = bitsBlock.Lock();
  // Always so for a picture of no pixels: a block of 0 bytes cannot be locked.
  if (pixels == nullptr) return ResultMemoryError;

  result = operations.decode(input, pixels, stride, info.height, request.progress, request.userData);
  if (result == ResultOk && entries > 0) {
    result = operations.fillPalette(input, header + BitmapHeaderSize, static_cast<uint32_t>(entries));
  }
  // The blocks go to the host only when the file stayed whole while it was read.
  if (result == ResultOk && !ReleaseInput(input)) result = ResultReadError;
  if (result != ResultOk) return result;
  bitsBlock.HandOver();
  infoBlock.HandOver();
  handles.HandedOver();
  return ResultOk;
}

}  // namespace

int32_t ColorTableEntries(int32_t colorDepth) {
  switch (colorDepth) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    case 24:
      return 0;
    default:
      return -1;
  }
}

int64_t BitmapStride(int32_t colorDepth, int32_t width) {
  if (colorDepth < 0 || width < 0) return -1;
  const int64_t stride = ((int64_t{colorDepth} * width + 7) / 8 + 3) & ~int64_t{3};
  return stride > INT32_MAX ? -1 : stride;
}

ResultCode ReportPictureInfo(const PictureOperations& operations, LPCSTR source,
                             intptr_t offsetOrSize, uint32_t flag, PictureInfo* pictureInfo) {
  InfoRequest request = {&operations, pictureInfo};
  return DispatchInput(source, offsetOrSize, flag, MemoryInputSize::Unused, RunFillInfo, &request);
}

ResultCode BuildPicture(const PictureOperations& operations, LPCSTR source, intptr_t offsetOrSize,
                        uint32_t flag, HLOCAL* bitmapInfoOut, HLOCAL* bitsOut,
                        ProgressCallback progress, intptr_t userData) {
  if (!IsCallableProgress(progress)) return RefuseHostPointer();
  if (ProgressAsksToStop(progress, 0, 1, userData)) return ResultCancelled;
  PictureRequest request = {&operations, bitmapInfoOut, bitsOut, progress, userData};
  const ResultCode result =
      DispatchInput(source, offsetOrSize, flag, MemoryInputSize::Unused, BuildBitmap, &request);
  if (result == ResultOk) ProgressAsksToStop(progress, 1, 1, userData);
  return result;
}
