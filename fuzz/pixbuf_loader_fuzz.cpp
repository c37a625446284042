// Drives the gdk-pixbuf loader in this process as GdkPixbuf does: the whole
// file through its load function, and the same bytes through begin_load,
// load_increment in pieces (of lengths that the input's last byte chooses)
// and stop_load, as a viewer or a browser feeds a picture that arrives
// bit by bit. The two must agree: the same pixels, or both refuse. Every
// refusal must say why, and every pixel handed over is read.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kzxpak.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

// Pictures up to this many pixels are decoded; larger ones only repeat the
// same paths at a cost in memory and time that the fuzzer cannot afford.
constexpr uint64_t kMaxPixels = 1 << 16;

bool Small(int64_t width, int64_t height) {
  return width > 0 && height > 0 && static_cast<uint64_t>(width) <= kMaxPixels &&
         static_cast<uint64_t>(height) <= kMaxPixels / static_cast<uint64_t>(width);
}

// Answered to the loader's size question: a picture too large to decode here
// is asked for its size only, which a caller does by answering 0.
void LimitSize(int* width, int* height, gpointer) {
  if (*width > 0 && *height > 0 && !Small(*width, *height)) *width = *height = 0;
}

void KeepPixbuf(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer kept) {
  GdkPixbuf** slot = static_cast<GdkPixbuf**>(kept);
  if (*slot != nullptr) std::abort();  // prepared twice
  *slot = static_cast<GdkPixbuf*>(g_object_ref(pixbuf));
}

void CheckUpdate(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer) {
  if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > gdk_pixbuf_get_width(pixbuf) ||
      y + height > gdk_pixbuf_get_height(pixbuf)) {
    std::abort();
  }
}

// Reads every byte of the pixbuf's rows, so that the sanitizers see a block
// shorter than the rows it claims.
void ReadPixels(GdkPixbuf* pixbuf) {
  const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const size_t rowBytes = static_cast<size_t>(gdk_pixbuf_get_width(pixbuf)) * 3;
  if (gdk_pixbuf_get_n_channels(pixbuf) != 3 || rowstride < static_cast<int>(rowBytes)) {
    std::abort();
  }
  const volatile guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  guint8 sum = 0;
  for (int y = 0; y < height; ++y) {
    for (size_t x = 0; x < rowBytes; ++x) sum ^= pixels[static_cast<size_t>(y) * rowstride + x];
  }
  (void)sum;
}

bool SamePixels(GdkPixbuf* a, GdkPixbuf* b) {
  const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
  if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b)) return false;
  for (int y = 0; y < height; ++y) {
    if (std::memcmp(gdk_pixbuf_read_pixels(a) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(a),
                    gdk_pixbuf_read_pixels(b) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(b),
                    static_cast<size_t>(width) * 3) != 0) {
      return false;
    }
  }
  return true;
}

// A failure must come with its reason, and a success without one.
void CheckAnswer(gboolean fine, GError** error) {
  if (fine ? *error != nullptr : *error == nullptr) std::abort();
  g_clear_error(error);
}

// The picture loaded from pieces, or null when the loader refused it (or
// was asked for its size only).
GdkPixbuf* LoadInPieces(const GdkPixbufModule& loader, const uint8_t* data, size_t size) {
  GdkPixbuf* pixbuf = nullptr;
  GError* error = nullptr;
  gpointer context =
      loader.begin_load(LimitSize, KeepPixbuf, CheckUpdate, &pixbuf, &error);
  if (context == nullptr) std::abort();
  CheckAnswer(TRUE, &error);
  const unsigned widest = 1u << (size > 0 ? data[size - 1] % 12 : 0);
  uint32_t random = 0x9E3779B9u ^ (size > 0 ? data[size - 1] : 0u);
  bool fine = true;
  for (size_t at = 0; fine && at < size;) {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    const size_t piece = std::min<size_t>(size - at, 1 + random % widest);
    fine = loader.load_increment(context, data + at, static_cast<guint>(piece), &error);
    CheckAnswer(fine, &error);
    at += piece;
  }
  // The first failure is the one reported, as GdkPixbufLoader does.
  const gboolean stopped = loader.stop_load(context, fine ? &error : nullptr);
  if (fine) CheckAnswer(stopped, &error);
  if ((!fine || !stopped) && pixbuf != nullptr) {
    g_object_unref(pixbuf);
    pixbuf = nullptr;
  }
  return pixbuf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GdkPixbufModule loader = {};
  fill_vtable(&loader);

  GdkPixbuf* pieces = LoadInPieces(loader, data, size);
  if (pieces != nullptr) ReadPixels(pieces);

  // The whole file, where the picture is small enough to decode here; its
  // load has no size question to answer.
  kzx_header header;
  const bool whole = size > 0 && (kzx_read_header(data, size, &header) != KZXPAK_OK ||
                                  Small(header.width, header.height));
  if (whole) {
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr) std::abort();
    GError* error = nullptr;
    GdkPixbuf* loaded = loader.load(file, &error);
    std::fclose(file);
    CheckAnswer(loaded != nullptr, &error);
    if (loaded != nullptr) ReadPixels(loaded);
    // In pieces or whole, the same answer.
    if ((loaded != nullptr) != (pieces != nullptr)) std::abort();
    if (loaded != nullptr && !SamePixels(loaded, pieces)) std::abort();
    if (loaded != nullptr) g_object_unref(loaded);
  }
  if (pieces != nullptr) g_object_unref(pieces);
  return 0;
}
