// A WIC client, as any Windows program that reads pictures is one: it asks
// the Windows Imaging Component, never the codec's DLL, and so shows what
// registration made of the codec.
//
//   wic_client decode OUTDIR FILE...
//     decodes each FILE through CreateDecoderFromFilename and a converter to
//     32bppBGRA, checks that WIC handed it to the KZX codec, and writes the
//     pixels to OUTDIR\NAME.bmp (32 bits, top row first)
//   wic_client damaged FILE=RESULT...
//     no FILE is decoded by the KZX codec: through WIC's own choice of
//     decoder it fails (or goes to the decoder of its own format), and
//     through the KZX decoder itself it fails with RESULT (the name of an
//     HRESULT) at the first step that fails
//   wic_client frame FILE
//     the decoder's and the frame's contract on one good picture
//
// Each mode ends with "wic MODE: N passed, M failed" and exits 0 only when
// nothing failed.
#include <windows.h>

#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec_ids.h"

namespace {

struct NamedResult {
  HRESULT result;
  const char* name;
};

// Names for the results this client expects to print; any other HRESULT prints in hex.
const NamedResult KnownResults[] = {
    {S_OK, "S_OK"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {WINCODEC_ERR_BADHEADER, "WINCODEC_ERR_BADHEADER"},
    {WINCODEC_ERR_BADIMAGE, "WINCODEC_ERR_BADIMAGE"},
    {WINCODEC_ERR_UNKNOWNIMAGEFORMAT, "WINCODEC_ERR_UNKNOWNIMAGEFORMAT"},
    {WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "WINCODEC_ERR_IMAGESIZEOUTOFRANGE"},
    {WINCODEC_ERR_INSUFFICIENTBUFFER, "WINCODEC_ERR_INSUFFICIENTBUFFER"},
    {WINCODEC_ERR_COMPONENTNOTFOUND, "WINCODEC_ERR_COMPONENTNOTFOUND"},
    {WINCODEC_ERR_NOTINITIALIZED, "WINCODEC_ERR_NOTINITIALIZED"},
    {WINCODEC_ERR_WRONGSTATE, "WINCODEC_ERR_WRONGSTATE"},
    {WINCODEC_ERR_FRAMEMISSING, "WINCODEC_ERR_FRAMEMISSING"},
};

// Looks the result up by value and falls back to eight hex digits, e.g. E_FAIL, which is not
// listed, prints as 0x80004005.
std::string ResultName(HRESULT result) {
  for (const NamedResult& known : KnownResults) {
    if (known.result == result) return known.name;
  }
  // 16 bytes hold 0x, eight digits and the terminating zero.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Counts shared by every mode; main prints them and exits 1 when failed is above 0.
int passed = 0;
int failed = 0;

// Every check goes through Report, which prints one line per check and counts it.
void Report(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  ++(ok ? passed : failed);
}

// Owns one interface pointer and releases it on destruction or reuse; copying is deleted so each
// reference is released once.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() { Reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  // Releases any held pointer before handing out its address, so reusing a Com as an output, as
  // RunFrame does with frame, does not leak the earlier reference.
  T** Out() {
    Reset();
    return &p_;
  }
  // For CoCreateInstance, which takes the output as void**.
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// The first call measures the length including the terminator (-1 marks zero-terminated input),
// the second converts into a buffer of that size, and the resize drops the terminator; a failed
// measure still leaves one character so &wide[0] is valid, and the result is then empty.
std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? length : 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], length);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

// Cuts at the last slash of either kind and at the last dot after it: "dir/a.b.kzx" gives "a.b".
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// A failing step's name and result, or the pixels.
struct Outcome {
  // Empty with S_OK while every step has succeeded.
  std::string step;
  HRESULT result = S_OK;
};

// Keeps the first failing step only because every caller stops at the first false.
bool Check(Outcome* outcome, const char* step, HRESULT result) {
  if (SUCCEEDED(result)) return true;
  outcome->step = step;
  outcome->result = result;
  return false;
}

// The frame's pixels in 32bppBGRA, through WIC's converter.
bool ConvertedPixels(IWICBitmapSource* frame, UINT* width, UINT* height,
                     std::vector<BYTE>* pixels, Outcome* outcome) {
  Com<IWICBitmapSource> converted;
  if (!Check(outcome, "WICConvertBitmapSource",
             WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame, converted.Out()))) {
    return false;
  }
  if (!Check(outcome, "GetSize", converted->GetSize(width, height))) return false;
  // Rows are packed with no padding: a 10 x 3 frame gives a stride of 40 and 120 bytes.
  const UINT stride = *width * 4;
  pixels->assign(static_cast<size_t>(stride) * *height, 0);
  // A null rectangle asks for the whole frame.
  return Check(outcome, "CopyPixels",
               converted->CopyPixels(nullptr, stride, static_cast<UINT>(pixels->size()),
                                     pixels->data()));
}

// Decodes `path` through WIC's choice of decoder.
bool DecodeThroughWic(IWICImagingFactory* factory, const std::string& path, GUID* container,
                      UINT* width, UINT* height, std::vector<BYTE>* pixels, Outcome* outcome) {
  Com<IWICBitmapDecoder> decoder;
  if (!Check(outcome, "CreateDecoderFromFilename",
             factory->CreateDecoderFromFilename(Wide(path).c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, decoder.Out()))) {
    return false;
  }
  // The container format is only recorded here; the caller decides whether WIC chose the KZX
  // decoder.
  if (!Check(outcome, "GetContainerFormat", decoder->GetContainerFormat(container))) return false;
  Com<IWICBitmapFrameDecode> frame;
  // Only the first frame is decoded.
  if (!Check(outcome, "GetFrame", decoder->GetFrame(0, frame.Out()))) return false;
  return ConvertedPixels(frame.get(), width, height, pixels, outcome);
}

// Decodes `path` through the KZX decoder itself, whatever WIC would choose.
bool DecodeThroughCodec(IWICImagingFactory* factory, const std::string& path, Outcome* outcome) {
  Com<IWICStream> stream;
  if (!Check(outcome, "CreateStream", factory->CreateStream(stream.Out())) ||
      !Check(outcome, "InitializeFromFilename",
             stream->InitializeFromFilename(Wide(path).c_str(), GENERIC_READ))) {
    return false;
  }
  Com<IWICBitmapDecoder> decoder;
  // Creating the decoder by its class skips WIC's choice of decoder, so a damaged file reaches the
  // KZX decoder even when WIC would refuse it or hand it to another.
  if (!Check(outcome, "CoCreateInstance",
             CoCreateInstance(CLSID_PelkoKzxDecoder, nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(IWICBitmapDecoder), decoder.OutVoid())) ||
      !Check(outcome, "Initialize",
             decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand))) {
    return false;
  }
  Com<IWICBitmapFrameDecode> frame;
  if (!Check(outcome, "GetFrame", decoder->GetFrame(0, frame.Out()))) return false;
  UINT width = 0, height = 0;
  std::vector<BYTE> pixels;
  // The size and pixels are dropped; only whether every step succeeds and which one fails first
  // matters.
  return ConvertedPixels(frame.get(), &width, &height, &pixels, outcome);
}

// A 14-byte file header, a 40-byte info header and the pixels with no palette: 2 x 2 pixels make
// 16 bytes and a file of 14 + 40 + 16 = 70 bytes.
bool WriteBmp(const std::string& path, UINT width, UINT height, const std::vector<BYTE>& pixels) {
  BITMAPFILEHEADER file = {};
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = static_cast<LONG>(width);
  info.biHeight = -static_cast<LONG>(height);  // top row first
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
  // A new file only: the test's own output folder, made fresh for each run.
  HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  bool ok = WriteFile(out, &file, sizeof file, &wrote, nullptr) && wrote == sizeof file &&
            WriteFile(out, &info, sizeof info, &wrote, nullptr) && wrote == sizeof info &&
            WriteFile(out, pixels.data(), static_cast<DWORD>(pixels.size()), &wrote, nullptr) &&
            wrote == pixels.size();
  // The handle is closed whether or not the writes succeeded, and a failed close counts as a
  // failure too.
  return CloseHandle(out) && ok;
}

// Each file must decode through WIC and be reported as the KZX container before its pixels are
// written; any failure is reported and the next file is tried.
void RunDecode(IWICImagingFactory* factory, const std::string& outDir,
               const std::vector<std::string>& files) {
  for (const std::string& path : files) {
    GUID container = GUID_NULL;
    UINT width = 0, height = 0;
    std::vector<BYTE> pixels;
    Outcome outcome;
    if (!DecodeThroughWic(factory, path, &container, &width, &height, &pixels, &outcome)) {
      Report(false, path + ": " + outcome.step + " " + ResultName(outcome.result));
      continue;
    }
    if (container != GUID_ContainerFormatKzx) {
      Report(false, path + ": WIC chose a decoder of another container format");
      continue;
    }
    const std::string out = outDir + "\\" + BaseName(path) + ".bmp";
    Report(WriteBmp(out, width, height, pixels),
           path + ": " + std::to_string(width) + "x" + std::to_string(height) + " -> " + out);
  }
}

void RunDamaged(IWICImagingFactory* factory, const std::vector<std::string>& cases) {
  for (const std::string& item : cases) {
    // Splitting at the last '=' keeps an '=' inside the path; without one the whole item is the
    // path and expected is empty, which no result name matches, so the codec check fails.
    const size_t equals = item.rfind('=');
    const std::string path = item.substr(0, equals);
    const std::string expected = equals == std::string::npos ? "" : item.substr(equals + 1);
    GUID container = GUID_NULL;
    UINT width = 0, height = 0;
    std::vector<BYTE> pixels;
    Outcome wic;
    const bool wicDecoded =
        DecodeThroughWic(factory, path, &container, &width, &height, &pixels, &wic);
    // A picture of another format is for WIC's decoder of that format.
    const bool ours = container == GUID_ContainerFormatKzx;
    // The WIC check passes when WIC fails at any step or picks another format's decoder; only a
    // decode by the KZX codec fails it.
    Report(!wicDecoded || !ours,
           path + " through WIC: " +
               (wicDecoded ? std::string(ours ? "decoded by the KZX codec" : "decoded by another codec")
                           : wic.step + " " + ResultName(wic.result)));
    Outcome codec;
    const bool codecDecoded = DecodeThroughCodec(factory, path, &codec);
    // A result with no name is compared in its hex form, so FILE=0x80004005 is a valid
    // expectation.
    const std::string got = codecDecoded ? "decoded" : ResultName(codec.result);
    // Passes only when the KZX decoder fails and its result matches, e.g.
    // FILE=WINCODEC_ERR_BADHEADER passes only if some step returns exactly that result.
    Report(!codecDecoded && got == expected,
           path + " through the codec: " + (codecDecoded ? "" : codec.step + " ") + got +
               (got == expected ? "" : ", expected " + expected));
  }
}

// A stream over bytes in memory that the stream does not own.
bool MemoryStream(IWICImagingFactory* factory, std::vector<BYTE>* bytes, Com<IWICStream>* stream) {
  return SUCCEEDED(factory->CreateStream(stream->Out())) &&
         SUCCEEDED((*stream)->InitializeFromMemory(bytes->data(),
                                                   static_cast<DWORD>(bytes->size())));
}

// Seeking zero bytes from the current position moves nothing and reports where the stream stands;
// if Seek writes nothing, the answer is 0.
uint64_t StreamPosition(IStream* stream) {
  LARGE_INTEGER zero = {};
  ULARGE_INTEGER at = {};
  stream->Seek(zero, STREAM_SEEK_CUR, &at);
  return at.QuadPart;
}

// One thread's CopyPixels of a whole frame.
struct CopyJob {
  IWICBitmapFrameDecode* frame;
  UINT width;
  // Starts as a copy of the expected pixels and is overwritten with 0xA5 before its thread starts,
  // so a match afterwards shows the thread wrote it.
  std::vector<BYTE> pixels;
  // E_FAIL until the thread stores CopyPixels's result.
  HRESULT result;
};

DWORD WINAPI CopyOnThread(void* argument) {
  auto* job = static_cast<CopyJob*>(argument);
  // The stride is the width because the frame is one byte a pixel, 8bppIndexed as RunFrame checks.
  job->result = job->frame->CopyPixels(nullptr, job->width, static_cast<UINT>(job->pixels.size()),
                                       job->pixels.data());
  return 0;
}

// Threads that ask one new frame for its pixels at once: the codec is
// registered as free-threaded, so one of them decodes and the others wait
// for it and get the same pixels.
void CheckCopiesOnThreads(IWICBitmapDecoder* decoder, UINT width, const std::vector<BYTE>& whole) {
  Com<IWICBitmapFrameDecode> frame;
  if (decoder->GetFrame(0, frame.Out()) != S_OK) {
    Report(false, "GetFrame(0) for the threads");
    return;
  }
  constexpr int Threads = 4;
  // Every job exists before any thread starts and the vector is never resized, so the addresses
  // the threads get stay valid.
  std::vector<CopyJob> jobs(Threads, CopyJob{frame.get(), width, whole, E_FAIL});
  HANDLE threads[Threads] = {};
  for (int i = 0; i < Threads; ++i) {
    std::fill(jobs[i].pixels.begin(), jobs[i].pixels.end(), 0xA5);
    threads[i] = CreateThread(nullptr, 0, CopyOnThread, &jobs[i], 0, nullptr);
  }
  bool ok = true;
  for (int i = 0; i < Threads; ++i) {
    ok = ok && threads[i] != nullptr && WaitForSingleObject(threads[i], INFINITE) == WAIT_OBJECT_0;
    if (threads[i] != nullptr) CloseHandle(threads[i]);
    // A thread passes only with S_OK and a buffer equal to the single-threaded copy.
    ok = ok && jobs[i].result == S_OK && jobs[i].pixels == whole;
  }
  Report(ok, "CopyPixels of one new frame on " + std::to_string(Threads) +
                 " threads at once: every thread the same pixels");
}

void RunFrame(IWICImagingFactory* factory, const std::string& path) {
  Com<IWICStream> stream;
  // Opening the stream and creating the decoder are reported separately; the rest runs only if
  // both gave a pointer.
  Report(SUCCEEDED(factory->CreateStream(stream.Out())) &&
             SUCCEEDED(stream->InitializeFromFilename(Wide(path).c_str(), GENERIC_READ)),
         "open " + path);
  Com<IWICBitmapDecoder> decoder;
  Report(SUCCEEDED(CoCreateInstance(CLSID_PelkoKzxDecoder, nullptr, CLSCTX_INPROC_SERVER,
                                    __uuidof(IWICBitmapDecoder), decoder.OutVoid())),
         "the decoder's class is registered");
  if (stream.get() == nullptr || decoder.get() == nullptr) return;

  // QueryCapability reads the first bytes wherever the stream stands, and
  // leaves it standing there.
  LARGE_INTEGER five = {};
  five.QuadPart = 5;
  stream->Seek(five, STREAM_SEEK_SET, nullptr);
  DWORD capability = 0;
  HRESULT result = decoder->QueryCapability(stream.get(), &capability);
  Report(result == S_OK && capability == WICBitmapDecoderCapabilityCanDecodeAllImages,
         "QueryCapability of a KZX file: " + ResultName(result) + ", " +
             std::to_string(capability));
  // The stream was put at 5 just before, so any other position means QueryCapability moved it.
  Report(StreamPosition(stream.get()) == 5, "QueryCapability leaves the stream where it was");
  // Twelve bytes in memory that begin like a GIF header, which the decoder must find nothing in to
  // decode.
  std::vector<BYTE> foreign = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0};
  Com<IWICStream> foreignStream;
  if (MemoryStream(factory, &foreign, &foreignStream)) {
    // Starts at 1 so an answer of 0 shows QueryCapability wrote it.
    capability = 1;
    result = decoder->QueryCapability(foreignStream.get(), &capability);
    Report(result == S_OK && capability == 0, "QueryCapability of other bytes: none");
  }

  UINT count = 0;
  result = decoder->GetFrameCount(&count);
  // Calls out of order must fail with the state errors: GetFrameCount before Initialize, and
  // Initialize a second time.
  Report(result == WINCODEC_ERR_NOTINITIALIZED,
         "GetFrameCount before Initialize: " + ResultName(result));
  result = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
  Report(result == S_OK, "Initialize: " + ResultName(result));
  result = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
  Report(result == WINCODEC_ERR_WRONGSTATE, "Initialize again: " + ResultName(result));
  Report(decoder->GetFrameCount(&count) == S_OK && count == 1, "one frame");
  Com<IWICBitmapFrameDecode> frame;
  result = decoder->GetFrame(1, frame.Out());
  // Index 1 is past the single frame, and the output must stay null on failure.
  Report(FAILED(result) && frame.get() == nullptr, "GetFrame(1): " + ResultName(result));
  GUID container = GUID_NULL;
  Report(decoder->GetContainerFormat(&container) == S_OK && container == GUID_ContainerFormatKzx,
         "the container format is ours");
  Com<IWICBitmapDecoderInfo> info;
  result = decoder->GetDecoderInfo(info.Out());
  WCHAR mime[64] = {};
  UINT mimeLength = 0;
  // info is used only when GetDecoderInfo succeeded; the whole list is compared, so the decoder
  // must name exactly the one registered type.
  Report(SUCCEEDED(result) && SUCCEEDED(info->GetMimeTypes(64, mime, &mimeLength)) &&
             wcscmp(mime, PELKO_WIC_MIME_TYPE) == 0,
         "GetDecoderInfo names the registered MIME type: " + ResultName(result));

  // Out releases anything the failed GetFrame(1) left before this call.
  Report(decoder->GetFrame(0, frame.Out()) == S_OK, "GetFrame(0)");
  if (frame.get() == nullptr) return;
  UINT width = 0, height = 0;
  // The result is not checked; a failure leaves width and height 0, and the size check below then
  // stops the rectangle cases.
  frame->GetSize(&width, &height);
  WICPixelFormatGUID format = GUID_NULL;
  Report(frame->GetPixelFormat(&format) == S_OK && format == GUID_WICPixelFormat8bppIndexed,
         "8bppIndexed");
  double dpiX = 0, dpiY = 0;
  Report(frame->GetResolution(&dpiX, &dpiY) == S_OK && dpiX == 96.0 && dpiY == 96.0, "96 dpi");
  Com<IWICPalette> palette;
  UINT colours = 0;
  const bool copied = SUCCEEDED(factory->CreatePalette(palette.Out())) &&
                      frame->CopyPalette(palette.get()) == S_OK &&
                      palette->GetColorCount(&colours) == S_OK;
  Report(copied && colours == 256, "a palette of 256 colours: " + std::to_string(colours));
  Report(frame->CopyPalette(nullptr) == E_INVALIDARG, "CopyPalette(null)");

  // The whole picture, then rectangles of it against the whole.
  std::vector<BYTE> whole(static_cast<size_t>(width) * height);
  result = frame->CopyPixels(nullptr, width, static_cast<UINT>(whole.size()), whole.data());
  Report(result == S_OK, "CopyPixels of the whole picture: " + ResultName(result));
  // The cases need a border of at least one pixel around an inner part, so 3 x 3 at least.
  if (width < 3 || height < 3) {
    Report(false, path + " is too small for the rectangle cases");
    return;
  }
  const INT w = static_cast<INT>(width), h = static_cast<INT>(height);
  struct RectCase {
    const char* what;
    WICRect rect;
    UINT stride;
    UINT size;  // bytes offered; 0: stride x rows
    bool nullBuffer;
    HRESULT expected;
  };
  // A 10 x 8 picture has an inner part of 8 x 6, so 10 x 5 + 8 = 58 bytes.
  const UINT innerLast = width * (height - 3) + (width - 2);  // stride x (rows - 1) + row
  // 0x7FFFFFFF + 0x7FFFFFFF overflows a 32-bit signed sum, and a stride of 0xFFFFFFFF over 3 rows
  // needs more than 32 bits, so no offered size is enough.
  const RectCase cases[] = {
      {"the inner part, the last row only its own pixels", {1, 1, w - 2, h - 2}, width, innerLast,
       false, S_OK},
      {"the inner part, one byte short", {1, 1, w - 2, h - 2}, width, innerLast - 1, false,
       WINCODEC_ERR_INSUFFICIENTBUFFER},
      {"the last pixel", {w - 1, h - 1, 1, 1}, 1, 1, false, S_OK},
      {"a wide stride", {0, 0, w, 2}, width * 3 + 7, 0, false, S_OK},
      {"a stride narrower than the rectangle", {0, 0, w, h}, width - 1, 0, false, E_INVALIDARG},
      {"a negative left edge", {-1, 0, 1, 1}, 1, 1, false, E_INVALIDARG},
      {"a negative height", {0, 0, 1, -1}, 1, 1, false, E_INVALIDARG},
      {"one pixel beyond the right edge", {w - 1, 0, 2, 1}, 2, 2, false, E_INVALIDARG},
      {"one row beyond the bottom", {0, h - 1, 1, 2}, 1, 2, false, E_INVALIDARG},
      {"edges whose sum overflows", {0x7FFFFFFF, 0, 0x7FFFFFFF, 1}, 1, 1, false, E_INVALIDARG},
      {"a stride whose rows overflow 32 bits", {0, 0, 1, 3}, 0xFFFFFFFFu, 0xFFFFFFFFu, false,
       WINCODEC_ERR_INSUFFICIENTBUFFER},
      {"no buffer", {0, 0, 1, 1}, 1, 1, true, E_INVALIDARG},
  };
  // Takes its own new frame from the decoder rather than the one used below.
  CheckCopiesOnThreads(decoder.get(), width, whole);
  for (const RectCase& c : cases) {
    // A size of 0 in a case means exactly stride x height: the wide stride at width 10 gives 37 x
    // 2 = 74 bytes.
    const UINT size = c.size != 0 ? c.size : c.stride * static_cast<UINT>(c.rect.Height);
    // Every case is given the room it says; a guard after it shows a write
    // beyond.
    std::vector<BYTE> buffer(c.nullBuffer || c.expected != S_OK ? 16 : size + 16, 0xA5);
    // A failing case's buffer is only the 16 guard bytes, and all of it must equal this copy
    // afterwards.
    const std::vector<BYTE> before = buffer;
    result = frame->CopyPixels(&c.rect, c.stride, size, c.nullBuffer ? nullptr : buffer.data());
    bool ok = result == c.expected;
    if (ok && result == S_OK) {
      for (INT y = 0; y < c.rect.Height; ++y) {
        // Each row is read at its stride offset in the buffer and compared with the same pixels of
        // the whole picture; the 16 bytes after size must then be unchanged.
        const BYTE* got = buffer.data() + static_cast<size_t>(y) * c.stride;
        const BYTE* want = whole.data() + static_cast<size_t>(c.rect.Y + y) * width + c.rect.X;
        ok = ok && std::memcmp(got, want, static_cast<size_t>(c.rect.Width)) == 0;
      }
      ok = ok && std::memcmp(buffer.data() + size, before.data() + size, 16) == 0;
    } else if (ok) {
      ok = buffer == before;
    }
    Report(ok, std::string("CopyPixels, ") + c.what + ": " + ResultName(result));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // At least a mode and one argument; decode also needs an output folder and a file, and frame
  // exactly one file.
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: wic_client decode OUTDIR FILE... | damaged FILE=RESULT... | frame FILE\n");
    return 2;
  }
  const std::string mode = argv[1];
  // A multithreaded apartment lets the frame mode's worker threads call the frame directly.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::fprintf(stderr, "wic_client: COM does not start\n");
    return 1;
  }
  {
    // The factory lives in this block so it is released before CoUninitialize.
    Com<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IWICImagingFactory), factory.OutVoid()))) {
      std::fprintf(stderr, "wic_client: no imaging factory\n");
      CoUninitialize();
      return 1;
    }
    const std::vector<std::string> rest(argv + 2, argv + argc);
    if (mode == "decode" && rest.size() >= 2) {
      RunDecode(factory.get(), rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
    } else if (mode == "damaged") {
      RunDamaged(factory.get(), rest);
    } else if (mode == "frame" && rest.size() == 1) {
      RunFrame(factory.get(), rest[0]);
    } else {
      std::fprintf(stderr, "wic_client: unknown mode or arguments\n");
      // A usage error counts as a failure, so the summary still prints and the exit code is 1.
      ++failed;
    }
  }
  CoUninitialize();
  std::printf("wic %s: %d passed, %d failed\n", mode.c_str(), passed, failed);
  return failed == 0 ? 0 : 1;
}
