// The decoder reads the whole picture file from its stream once, in
// Initialize, and checks the header and the pixel limit there, so that a
// frame never promises a size it cannot deliver. The pixels are decoded on
// the first CopyPixels, once per frame.
//
// The palette always has KZX_COLOUR_COUNT colours: the file's (as many of
// them as fit), then black, exactly the colour table the image plug-in gives
// its host. An index beyond the file's palette thus shows black here as it
// does there.
#include "kzx_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec_ids.h"
#include "kzxpak.h"
#include "module.h"
#include "stream_bytes.h"

namespace {

constexpr double ScreenDpi = 96.0;
constexpr WICColor Opaque = 0xFF000000u;

// What the format library's reasons mean to a WIC caller.
HRESULT HresultFromReason(kzxpak_reason reason) {
  switch (reason) {
    case KZXPAK_OK:
      return S_OK;
    case KZXPAK_KZX_NOT_KZX:
      return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    case KZXPAK_KZX_HEADER_CUT:
    case KZXPAK_KZX_PALETTE_CUT:
    case KZXPAK_KZX_DATA_OUTSIDE:
    case KZXPAK_KZX_DATA_TOO_LONG:
      return WINCODEC_ERR_BADHEADER;
    case KZXPAK_KZX_TOO_MANY_PIXELS:
      return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    default:
      break;
  }
  switch (kzxpak_reason_kind(reason)) {
    case KZXPAK_KIND_NO_MEMORY:
      return E_OUTOFMEMORY;
    case KZXPAK_KIND_DAMAGED:
    case KZXPAK_KIND_CUT_SHORT:
      return WINCODEC_ERR_BADIMAGE;
    case KZXPAK_KIND_CANCELLED:
      return E_ABORT;
    default:
      return E_UNEXPECTED;
  }
}

// What a KZX file does not have, the decoder and its frame alike: metadata,
// colour profiles and a stored thumbnail.
HRESULT NoMetadata(IWICMetadataQueryReader** reader) {
  if (reader != nullptr) *reader = nullptr;
  return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}
HRESULT NoColorContexts(UINT* count) {
  if (count == nullptr) return E_INVALIDARG;
  *count = 0;
  return S_OK;
}
HRESULT NoThumbnail(IWICBitmapSource** thumbnail) {
  if (thumbnail != nullptr) *thumbnail = nullptr;
  return WINCODEC_ERR_CODECNOTHUMBNAIL;
}

// A lock held for one scope.
class ScopedLock {
 public:
  explicit ScopedLock(CRITICAL_SECTION* section) : section_(section) {
    EnterCriticalSection(section_);
  }
  ~ScopedLock() { LeaveCriticalSection(section_); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

// The file as Initialize read it; never changed afterwards, so frames read
// it without a lock.
struct KzxFile {
  StreamBytes file;
  kzx_header header{};
  WICColor palette[KZX_COLOUR_COUNT] = {};
};

class KzxDecoder;

class KzxFrame final : public IWICBitmapFrameDecode, private CodecObject {
 public:
  // `owner` is kept alive by the frame: `file` belongs to it.
  KzxFrame(IWICBitmapDecoder* owner, const KzxFile& file) : owner_(owner), file_(file) {
    owner_->AddRef();
    InitializeCriticalSection(&decodeLock_);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return QueryCodecInterface<KzxFrame, IUnknown, IWICBitmapSource, IWICBitmapFrameDecode>(
        this, riid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    *width = file_.header.width;
    *height = file_.header.height;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = GUID_WICPixelFormat8bppIndexed;
    return S_OK;
  }

  // KZX stores no resolution; 96 dpi shows one pixel of the picture as one
  // pixel of a screen at the usual setting.
  HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override {
    if (dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
    *dpiX = ScreenDpi;
    *dpiY = ScreenDpi;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override {
    if (palette == nullptr) return E_INVALIDARG;
    return palette->InitializeCustom(const_cast<WICColor*>(file_.palette), KZX_COLOUR_COUNT);
  }

  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize,
                                       BYTE* buffer) override {
    const uint64_t width = file_.header.width;
    const uint64_t height = file_.header.height;
    WICRect whole = {0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    const WICRect& area = rect != nullptr ? *rect : whole;
    if (area.X < 0 || area.Y < 0 || area.Width < 0 || area.Height < 0 ||
        static_cast<uint64_t>(area.X) + static_cast<uint64_t>(area.Width) > width ||
        static_cast<uint64_t>(area.Y) + static_cast<uint64_t>(area.Height) > height) {
      return E_INVALIDARG;
    }
    if (area.Width == 0 || area.Height == 0) return S_OK;
    if (buffer == nullptr || stride < static_cast<UINT>(area.Width)) return E_INVALIDARG;
    // The last row needs only its own pixels, not a whole stride.
    const uint64_t needed = uint64_t{stride} * static_cast<uint64_t>(area.Height - 1) +
                            static_cast<uint64_t>(area.Width);
    if (needed > bufferSize) return WINCODEC_ERR_INSUFFICIENTBUFFER;

    const HRESULT decoded = DecodeOnce();
    if (FAILED(decoded)) return decoded;
    const uint8_t* from = pixels_.get() + static_cast<size_t>(area.Y) * width + area.X;
    for (INT row = 0; row < area.Height; ++row) {
      std::memcpy(buffer + static_cast<size_t>(row) * stride, from + static_cast<size_t>(row) * width,
                  static_cast<size_t>(area.Width));
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    return NoMetadata(reader);
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    return NoColorContexts(count);
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    return NoThumbnail(thumbnail);
  }

 private:
  ~KzxFrame() override {
    DeleteCriticalSection(&decodeLock_);
    owner_->Release();
  }

  // Decodes the pixels, top row first, the first time they are asked for;
  // every later call answers what that one did.
  HRESULT DecodeOnce() {
    ScopedLock lock(&decodeLock_);
    if (decoded_) return decodeResult_;
    decoded_ = true;
    const size_t stride = file_.header.width;
    size_t size = 0;
    kzxpak_reason reason = kzx_pixels_size(&file_.header, stride, &size);
    if (reason != KZXPAK_OK) return decodeResult_ = HresultFromReason(reason);
    pixels_.reset(new (std::nothrow) uint8_t[size]);
    if (!pixels_) return decodeResult_ = E_OUTOFMEMORY;
    reason = kzx_decode(file_.file.bytes.get(), file_.file.length, pixels_.get(), size, stride,
                        KZX_ROWS_TOP_DOWN, nullptr, nullptr);
    if (reason != KZXPAK_OK) pixels_.reset();
    return decodeResult_ = HresultFromReason(reason);
  }

  IWICBitmapDecoder* owner_;
  const KzxFile& file_;
  CRITICAL_SECTION decodeLock_;
  bool decoded_ = false;
  HRESULT decodeResult_ = E_UNEXPECTED;
  std::unique_ptr<uint8_t[]> pixels_;
};

class KzxDecoder final : public IWICBitmapDecoder, private CodecObject {
 public:
  KzxDecoder() { InitializeCriticalSection(&lock_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return QueryCodecInterface<KzxDecoder, IUnknown, IWICBitmapDecoder>(this, riid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

  HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
    if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
    *capability = 0;
    uint8_t start[KZX_PROBE_LENGTH] = {};
    ULONG got = 0;
    const HRESULT result = PeekStreamStart(stream, start, sizeof start, &got);
    if (FAILED(result)) return result;
    if (kzx_probe(start, got) != 0) *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
    if (stream == nullptr) return E_INVALIDARG;
    ScopedLock lock(&lock_);
    if (initialized_) return WINCODEC_ERR_WRONGSTATE;
    HRESULT result = ReadStreamFromStart(stream, KZX_MAX_READ_LENGTH, &file_.file);
    if (FAILED(result)) return result;
    result = ReadHeader();
    if (FAILED(result)) {
      file_ = KzxFile();
      return result;
    }
    initialized_ = true;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = GUID_ContainerFormatKzx;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    IWICImagingFactory* factory = nullptr;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(IWICImagingFactory),
                                      reinterpret_cast<void**>(&factory));
    if (FAILED(result)) return result;
    IWICComponentInfo* component = nullptr;
    result = factory->CreateComponentInfo(CLSID_PelkoKzxDecoder, &component);
    factory->Release();
    if (FAILED(result)) return result;
    result = component->QueryInterface(__uuidof(IWICBitmapDecoderInfo),
                                       reinterpret_cast<void**>(info));
    component->Release();
    return result;
  }

  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
  }

  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    return NoMetadata(reader);
  }
  HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override {
    if (preview != nullptr) *preview = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    return NoColorContexts(count);
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    return NoThumbnail(thumbnail);
  }

  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    if (!IsInitialized()) return WINCODEC_ERR_NOTINITIALIZED;
    *count = 1;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (frame == nullptr) return E_INVALIDARG;
    *frame = nullptr;
    if (!IsInitialized()) return WINCODEC_ERR_NOTINITIALIZED;
    if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
    KzxFrame* made = new (std::nothrow) KzxFrame(this, file_);
    if (made == nullptr) return E_OUTOFMEMORY;
    *frame = made;
    return S_OK;
  }

 private:
  ~KzxDecoder() override { DeleteCriticalSection(&lock_); }

  bool IsInitialized() {
    ScopedLock lock(&lock_);
    return initialized_;
  }

  // The header and palette of the bytes just read, and the checks that
  // decide, before any pixel memory is taken, whether there is a picture.
  HRESULT ReadHeader() {
    const uint8_t* bytes = file_.file.bytes.get();
    const size_t length = file_.file.length;
    kzxpak_reason reason = kzx_read_header(bytes, length, &file_.header);
    if (reason == KZXPAK_OK) reason = kzx_check_picture(&file_.header, KZX_DEFAULT_MAX_PIXELS);
    if (reason != KZXPAK_OK) return HresultFromReason(reason);

    kzx_colour colours[KZX_COLOUR_COUNT] = {};
    reason = kzx_read_palette(bytes, length, colours, KZX_COLOUR_COUNT, nullptr);
    if (reason != KZXPAK_OK) return HresultFromReason(reason);
    for (UINT i = 0; i < KZX_COLOUR_COUNT; ++i) {
      file_.palette[i] = Opaque | (WICColor{colours[i].red} << 16) |
                         (WICColor{colours[i].green} << 8) | WICColor{colours[i].blue};
    }
    return S_OK;
  }

  CRITICAL_SECTION lock_;
  bool initialized_ = false;
  KzxFile file_;
};

}  // namespace

IWICBitmapDecoder* NewKzxDecoder() { return new (std::nothrow) KzxDecoder(); }
