// PNG files on Windows, through the Windows Imaging Component, which every
// Windows has: tessel.exe needs no PNG library of its own. It reads what the
// libpng reader on Linux reads, into the same pictures, and writes the same
// 8-bit palette files.
#include <windows.h>
// wincodec.h builds on windows.h.
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "png_io.h"

namespace {

// One reference to a COM object, released when it goes.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // Releases the one reference that the COM call filling this slot handed over.
  ~ComRef() {
    if (object_ != nullptr) object_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  // Gives COM creation functions the slot to fill; every caller here uses it once, on a ComRef
  // that still holds nothing.
  T** Out() { return &object_; }
  T* get() const { return object_; }
  T* operator->() const { return object_; }

 private:
  T* object_ = nullptr;
};

// COM on the calling thread for as long as this lives. convert calls us from
// several threads; a thread that already has COM keeps its own model.
class ComSession {
 public:
  // Joins the multithreaded apartment. The result decides whether the destructor balances the call
  // with CoUninitialize and whether usable() lets the work go on.
  ComSession() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComSession() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComSession(const ComSession&) = delete;
  ComSession& operator=(const ComSession&) = delete;

  // RPC_E_CHANGED_MODE means the thread already runs COM in another model: COM works there, and
  // because that code is not a success, the destructor leaves the thread's COM running.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// Answers true on failure and then fills error with what and the HRESULT as eight hex digits.
// Callers chain calls with ||, so the first failure stops the chain and its message is the one
// kept.
bool Failed(HRESULT result, const char* what, std::string* error) {
  if (SUCCEEDED(result)) return false;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  *error = std::string(what) + " (Windows Imaging Component error " + code + ")";
  return true;
}

// Creates the factory in-process; every other WIC object in this file is made through it.
bool CreateFactory(ComRef<IWICImagingFactory>* factory, std::string* error) {
  return !Failed(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(factory->Out())),
                 "the Windows Imaging Component is not available", error);
}

bool IsOneOf(const WICPixelFormatGUID& format, std::initializer_list<const GUID*> formats) {
  for (const GUID* candidate : formats) {
    if (IsEqualGUID(format, *candidate)) return true;
  }
  return false;
}

// Bits per index of the palette formats, or 0.
unsigned IndexBits(const WICPixelFormatGUID& format) {
  if (IsEqualGUID(format, GUID_WICPixelFormat1bppIndexed)) return 1;
  if (IsEqualGUID(format, GUID_WICPixelFormat2bppIndexed)) return 2;
  if (IsEqualGUID(format, GUID_WICPixelFormat4bppIndexed)) return 4;
  if (IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed)) return 8;
  return 0;
}

// Copies the palette, then unpacks the stored indices to one byte each. A palette longer than
// KzxColourCount is refused, and count, the palette length, bounds every index.
bool ReadIndexed(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, unsigned bits,
                 Picture* picture, std::string* error) {
  ComRef<IWICPalette> palette;
  UINT count = 0;
  if (Failed(factory->CreatePalette(palette.Out()), "cannot make a palette", error) ||
      Failed(frame->CopyPalette(palette.get()), "the palette picture has no palette", error) ||
      Failed(palette->GetColorCount(&count), "cannot read the palette", error)) {
    return false;
  }
  if (count < 1 || count > KzxColourCount) {
    *error = "the palette picture has no usable palette";
    return false;
  }
  std::vector<WICColor> colours(count);
  // GetColors sets count to the number of colours actually copied, and the loops below use that
  // number.
  if (Failed(palette->GetColors(count, colours.data(), &count), "cannot read the palette", error)) {
    return false;
  }
  picture->kind = PictureKind::Indexed;
  for (UINT i = 0; i < count; ++i) {
    const WICColor c = colours[i];
    // WICColor packs alpha, red, green and blue from the high byte down, so the shifts pick out
    // each one; alpha is used only to set droppedTransparency.
    picture->palette.push_back(
        {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
    picture->droppedTransparency |= (c >> 24) != 0xFF;
  }

  // Packed rows as stored, then one index per byte, leftmost pixel in the
  // highest bits.
  const size_t width = picture->width, height = picture->height;
  // Rows are packed to whole bytes; e.g. width 5 at 2 bits needs (10 + 7) / 8 = 2 bytes.
  const size_t stride = (width * bits + 7) / 8;
  std::vector<uint8_t> packed(stride * height);
  if (Failed(frame->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(packed.size()),
                               packed.data()),
             "cannot read the pixels", error)) {
    return false;
  }
  picture->samples.resize(width * height);
  const unsigned perByte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const uint8_t byte = packed[y * stride + x / perByte];
      // Example at 2 bits: perByte is 4, so pixel x = 5 lies in byte 1 at position 1, shift is 8 -
      // 2 * 2 = 4, and mask 3 keeps bits 5 and 4.
      const unsigned shift = 8 - bits * (1 + x % perByte);
      const uint8_t index = static_cast<uint8_t>((byte >> shift) & mask);
      // An index at or past the palette length is refused with the same message the libpng
      // DecodePng gives.
      if (index >= count) {
        *error = "the PNG picture uses colour " + std::to_string(index) +
                 ", beyond its palette of " + std::to_string(count);
        return false;
      }
      picture->samples[y * width + x] = index;
    }
  }
  return true;
}

// Grey and colour pictures, of any depth, with or without alpha: through 8-bit
// BGRA, keeping grey as grey.
bool ReadDirect(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                const WICPixelFormatGUID& format, Picture* picture, std::string* error) {
  // Grey formats are recognised before conversion, because the BGRA form no longer tells grey from
  // colour; 16-bit grey counts as grey too.
  const bool grey = IsOneOf(format, {&GUID_WICPixelFormatBlackWhite, &GUID_WICPixelFormat2bppGray,
                                     &GUID_WICPixelFormat4bppGray, &GUID_WICPixelFormat8bppGray,
                                     &GUID_WICPixelFormat16bppGray});
  ComRef<IWICFormatConverter> converter;
  // The converter turns any source depth and layout into 4 bytes per pixel, in blue, green, red,
  // alpha order.
  if (Failed(factory->CreateFormatConverter(converter.Out()), "cannot convert the pixels", error) ||
      Failed(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom),
             "cannot convert the pixels", error)) {
    return false;
  }
  const size_t count = size_t{picture->width} * picture->height;
  std::vector<uint8_t> bgra(4 * count);
  // A stride of 4 * width with no padding, so pixel i starts at byte 4 * i.
  if (Failed(converter->CopyPixels(nullptr, 4 * picture->width, static_cast<UINT>(bgra.size()),
                                   bgra.data()),
             "cannot read the pixels", error)) {
    return false;
  }
  picture->kind = grey ? PictureKind::Grey : PictureKind::Rgb;
  const size_t channels = picture->BytesPerPixel();
  picture->samples.resize(count * channels);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &bgra[4 * i];
    if (grey) {
      // For a grey picture, the red byte is taken as the grey level.
      picture->samples[i] = p[2];
    } else {
      // BGRA becomes RGB by reversing the first three bytes.
      picture->samples[3 * i] = p[2];
      picture->samples[3 * i + 1] = p[1];
      picture->samples[3 * i + 2] = p[0];
    }
    // Any alpha below 255 is noted before the alpha is dropped.
    picture->droppedTransparency |= p[3] != 0xFF;
  }
  return true;
}

}  // namespace

bool DecodePng(const std::vector<uint8_t>& file, Picture* picture, std::string* error) {
  // WIC chooses its decoder from the content, so without this check it would also read pictures in
  // other formats.
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < sizeof signature || std::memcmp(file.data(), signature, 8) != 0) {
    *error = "not a PNG file";
    return false;
  }
  // InitializeFromMemory takes a DWORD size, so a file larger than UINT32_MAX bytes is refused
  // instead of being cut short.
  if (file.size() > UINT32_MAX) {
    *error = "the PNG file is too large";
    return false;
  }
  // Declared before the ComRefs, so it is destroyed after them and every object is released before
  // CoUninitialize.
  ComSession com;
  if (!com.usable()) {
    *error = "COM cannot be started on this thread";
    return false;
  }
  ComRef<IWICImagingFactory> factory;
  ComRef<IWICStream> stream;
  ComRef<IWICBitmapDecoder> decoder;
  ComRef<IWICBitmapFrameDecode> frame;
  // Only the first frame is read.
  if (!CreateFactory(&factory, error) ||
      Failed(factory->CreateStream(stream.Out()), "cannot read the file", error) ||
      Failed(stream->InitializeFromMemory(const_cast<BYTE*>(file.data()),
                                          static_cast<DWORD>(file.size())),
             "cannot read the file", error) ||
      Failed(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.Out()),
             "bad PNG file", error) ||
      Failed(decoder->GetFrame(0, frame.Out()), "bad PNG file", error)) {
    return false;
  }
  UINT width = 0, height = 0;
  WICPixelFormatGUID format{};
  if (Failed(frame->GetSize(&width, &height), "bad PNG file", error) ||
      Failed(frame->GetPixelFormat(&format), "bad PNG file", error)) {
    return false;
  }
  // Refuses empty pictures and sides longer than KzxLargestSide, the limit the libpng reader also
  // sets.
  if (width == 0 || height == 0 || width > KzxLargestSide || height > KzxLargestSide) {
    *error = "bad PNG file: a picture of " + std::to_string(width) + " x " +
             std::to_string(height) + " pixels";
    return false;
  }
  picture->width = width;
  picture->height = height;
  picture->palette.clear();
  picture->droppedTransparency = false;
  // A palette format goes to ReadIndexed with its index width; every other format goes through the
  // BGRA conversion.
  const unsigned bits = IndexBits(format);
  return bits != 0 ? ReadIndexed(factory.get(), frame.get(), bits, picture, error)
                   : ReadDirect(factory.get(), frame.get(), format, picture, error);
}

// Progress is ignored here: the whole picture goes to WritePixels in one call.
bool EncodePng(const IndexedPicture& picture, std::vector<uint8_t>* file, std::string* error,
               const StepProgress&) {
  uint8_t highest = 0;
  if (!HighestIndexUsed(picture, &highest, error)) return false;
  std::vector<WICColor> colours;
  for (size_t i = 0; i <= highest; ++i) {
    const PaletteColor& c = picture.palette[i];
    // Each entry is made opaque with alpha 0xFF, and red, green and blue are packed below it in
    // WICColor order.
    colours.push_back(0xFF000000u | (WICColor{c.red} << 16) | (WICColor{c.green} << 8) | c.blue);
  }

  // Declared before the ComRefs, so every object is released before COM is uninitialised.
  ComSession com;
  if (!com.usable()) {
    *error = "COM cannot be started on this thread";
    return false;
  }
  const char* const cannot = "cannot make the PNG file";
  ComRef<IWICImagingFactory> factory;
  ComRef<IStream> stream;
  ComRef<IWICBitmapEncoder> encoder;
  ComRef<IWICBitmapFrameEncode> frame;
  ComRef<IPropertyBag2> options;
  ComRef<IWICPalette> palette;
  if (!CreateFactory(&factory, error) ||
      Failed(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), cannot, error) ||
      Failed(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Out()), cannot,
             error) ||
      Failed(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), cannot, error) ||
      Failed(encoder->CreateNewFrame(frame.Out(), options.Out()), cannot, error) ||
      Failed(frame->Initialize(options.get()), cannot, error) ||
      Failed(frame->SetSize(picture.width, picture.height), cannot, error)) {
    return false;
  }
  WICPixelFormatGUID format = GUID_WICPixelFormat8bppIndexed;
  if (Failed(frame->SetPixelFormat(&format), cannot, error)) return false;
  // SetPixelFormat may change format to the nearest one the encoder supports, so the result is
  // compared, and anything other than 8-bit indexed is refused.
  if (!IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed)) {
    *error = "this Windows cannot write 8-bit palette PNG files";
    return false;
  }
  // WritePixels gets stride picture.width because pixels holds one byte per pixel with no row
  // padding; the frame is committed before the encoder.
  if (Failed(factory->CreatePalette(palette.Out()), cannot, error) ||
      Failed(palette->InitializeCustom(colours.data(), static_cast<UINT>(colours.size())), cannot,
             error) ||
      Failed(frame->SetPalette(palette.get()), cannot, error) ||
      Failed(frame->WritePixels(picture.height, picture.width,
                                static_cast<UINT>(picture.pixels.size()),
                                const_cast<BYTE*>(picture.pixels.data())),
             cannot, error) ||
      Failed(frame->Commit(), cannot, error) || Failed(encoder->Commit(), cannot, error)) {
    return false;
  }

  HGLOBAL memory = nullptr;
  STATSTG stat{};
  // The length comes from the stream's size, not the HGLOBAL's, because the memory block can be
  // larger than the bytes written.
  if (Failed(GetHGlobalFromStream(stream.get(), &memory), cannot, error) ||
      Failed(stream->Stat(&stat, STATFLAG_NONAME), cannot, error)) {
    return false;
  }
  // GlobalLock gives a pointer to the block for the copy; the stream still owns the memory and
  // frees it when it is released.
  const void* bytes = GlobalLock(memory);
  if (bytes == nullptr) {
    *error = cannot;
    return false;
  }
  const auto* first = static_cast<const uint8_t*>(bytes);
  file->assign(first, first + stat.cbSize.QuadPart);
  GlobalUnlock(memory);
  return true;
}
