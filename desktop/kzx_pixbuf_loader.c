/* The gdk-pixbuf loader of KZX pictures: every GdkPixbuf program (viewers,
 * file managers through gdk-pixbuf-thumbnailer) opens them through the
 * format library.
 *
 * A KZX picture is palette indices behind a bit stream or chunks whose
 * copies reach back anywhere in the picture, so nothing can be shown before
 * the whole data block is there. Incremental loading therefore gathers the
 * bytes, and decodes as soon as the data block is complete (or, at the
 * latest, when the stream stops, which then says why the picture is short).
 * Bytes after the data block are not kept.
 *
 * The picture comes out as 8-bit RGB: the format has no transparent index,
 * so no alpha. An index past the palette's end is black, as the viewer's
 * plug-in shows it. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <string.h>

#include "kzxpak.h"

/* The loader's two entry points are all that gdk-pixbuf looks up in it. */
#define LOADER_EXPORT __attribute__((visibility("default")))

/* What the loader answers for a picture that it cannot show, with the
 * library's words for the reason. */
static void SetReasonError(GError** error, kzxpak_reason reason) {
  GdkPixbufError code = GDK_PIXBUF_ERROR_FAILED;
  switch (kzxpak_reason_kind(reason)) {
    case KZXPAK_KIND_DAMAGED:
    case KZXPAK_KIND_CUT_SHORT:
      code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
      break;
    case KZXPAK_KIND_NO_MEMORY:
      code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
      break;
    default:
      break;
  }
  /* Too many pixels is no damage: the picture is refused for its size. */
  if (reason == KZXPAK_KZX_TOO_MANY_PIXELS) code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, kzxpak_reason_text(reason));
}

static void FreePixels(guchar* pixels, gpointer unused) {
  (void)unused;
  g_free(pixels);
}

/* The picture of a whole KZX file, whose header kzx_check_picture allowed,
 * as an RGB pixbuf, or null with the error set. The indices are decoded
 * packed, row after row, at the start of the pixbuf's own block, and widened in place into the pixbuf's rows, from the
 * last pixel back: each pixel's colour lands no earlier than its index lies,
 * and after every index still to be read. So the picture needs no memory
 * beyond the pixbuf, and each byte of it is written once. */
static GdkPixbuf* DecodePicture(const guint8* file, gsize length, const kzx_header* header,
                                GError** error) {
  kzx_colour colours[KZX_COLOUR_COUNT];
  memset(colours, 0, sizeof colours);
  kzxpak_reason reason = kzx_read_palette(file, length, colours, KZX_COLOUR_COUNT, NULL);
  if (reason != KZXPAK_OK) {
    SetReasonError(error, reason);
    return NULL;
  }

  const int width = (int)header->width, height = (int)header->height;
  const int rowstride = gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  size_t size = 0;
  if (rowstride <= 0 || kzx_pixels_size(header, (size_t)rowstride, &size) != KZXPAK_OK) {
    SetReasonError(error, KZXPAK_NO_MEMORY);
    return NULL;
  }
  guint8* pixels = g_try_malloc(size);
  if (pixels == NULL) {
    SetReasonError(error, KZXPAK_NO_MEMORY);
    return NULL;
  }
  reason = kzx_decode(file, length, pixels, size, (size_t)width, KZX_ROWS_TOP_DOWN, NULL, NULL);
  if (reason != KZXPAK_OK) {
    g_free(pixels);
    SetReasonError(error, reason);
    return NULL;
  }
  for (int y = height - 1; y >= 0; --y) {
    const guint8* indices = pixels + (size_t)y * (size_t)width;
    guint8* row = pixels + (size_t)y * (size_t)rowstride;
    for (int x = width - 1; x >= 0; --x) {
      const kzx_colour colour = colours[indices[x]];
      row[3 * x] = colour.red;
      row[3 * x + 1] = colour.green;
      row[3 * x + 2] = colour.blue;
    }
    /* The row's padding, which no pixel covers. */
    memset(row + 3 * (size_t)width, 0, (size_t)rowstride - 3 * (size_t)width);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                               rowstride, FreePixels, NULL);
  if (pixbuf == NULL) {
    g_free(pixels);
    SetReasonError(error, KZXPAK_NO_MEMORY);
  }
  return pixbuf;
}

/* One picture being loaded, from a file or piece by piece. */
typedef struct KzxLoad {
  GdkPixbufModuleSizeFunc sizeFunc;
  GdkPixbufModulePreparedFunc preparedFunc;
  GdkPixbufModuleUpdatedFunc updatedFunc;
  gpointer userData;
  GByteArray* bytes;
  gboolean done; /* the picture was shown, or refused: further bytes are ignored */
} KzxLoad;

/* Whether the header says that more bytes may still make a whole picture:
 * the file so far ends inside the header, the palette or the data block. */
static gboolean WaitsForBytes(kzxpak_reason reason, gsize length) {
  if (length < KZX_PROBE_LENGTH) return TRUE;
  return reason == KZXPAK_KZX_HEADER_CUT || reason == KZXPAK_KZX_PALETTE_CUT ||
         reason == KZXPAK_KZX_DATA_OUTSIDE;
}

/* Shows the picture in the bytes gathered, through the caller's functions. */
static gboolean ShowPicture(KzxLoad* load, const kzx_header* header, GError** error) {
  load->done = TRUE;
  /* Before the caller hears of a size: GdkPixbuf takes none of 0. */
  const kzxpak_reason reason = kzx_check_picture(header, KZX_DEFAULT_MAX_PIXELS);
  if (reason != KZXPAK_OK) {
    SetReasonError(error, reason);
    return FALSE;
  }
  int width = (int)header->width, height = (int)header->height;
  if (load->sizeFunc != NULL) {
    /* A caller that answers a size of 0 wants to know the size only. */
    load->sizeFunc(&width, &height, load->userData);
    if (width == 0 || height == 0) return TRUE;
  }
  GdkPixbuf* pixbuf = DecodePicture(load->bytes->data, load->bytes->len, header, error);
  if (pixbuf == NULL) return FALSE;
  if (load->preparedFunc != NULL) load->preparedFunc(pixbuf, NULL, load->userData);
  if (load->updatedFunc != NULL) {
    load->updatedFunc(pixbuf, 0, 0, (int)header->width, (int)header->height, load->userData);
  }
  g_object_unref(pixbuf);
  return TRUE;
}

static gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc,
                          GdkPixbufModulePreparedFunc preparedFunc,
                          GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData,
                          GError** error) {
  (void)error;
  KzxLoad* load = g_new0(KzxLoad, 1);
  load->sizeFunc = sizeFunc;
  load->preparedFunc = preparedFunc;
  load->updatedFunc = updatedFunc;
  load->userData = userData;
  load->bytes = g_byte_array_new();
  return load;
}

static gboolean LoadIncrement(gpointer context, const guchar* buffer, guint size, GError** error) {
  KzxLoad* load = context;
  if (load->done || size == 0) return TRUE;
  if (size > G_MAXUINT - load->bytes->len) {
    /* No picture's data block reaches this far: its length would exceed
     * what the format allows. */
    load->done = TRUE;
    SetReasonError(error, KZXPAK_KZX_DATA_TOO_LONG);
    return FALSE;
  }
  g_byte_array_append(load->bytes, buffer, size);
  kzx_header header;
  const kzxpak_reason reason = kzx_read_header(load->bytes->data, load->bytes->len, &header);
  if (reason == KZXPAK_OK) {
    /* Whatever follows the data block is no part of the picture. */
    const guint64 end = header.data_offset + header.data_length;
    if (end < load->bytes->len) g_byte_array_set_size(load->bytes, (guint)end);
    return ShowPicture(load, &header, error);
  }
  if (WaitsForBytes(reason, load->bytes->len)) return TRUE;
  load->done = TRUE;
  SetReasonError(error, reason);
  return FALSE;
}

static gboolean StopLoad(gpointer context, GError** error) {
  KzxLoad* load = context;
  gboolean shown = TRUE;
  if (!load->done) {
    /* The stream ended before the picture did: say where. */
    kzx_header header;
    const kzxpak_reason reason = kzx_read_header(load->bytes->data, load->bytes->len, &header);
    if (reason == KZXPAK_OK) {
      shown = ShowPicture(load, &header, error);
    } else {
      SetReasonError(error, reason);
      shown = FALSE;
    }
  }
  g_byte_array_unref(load->bytes);
  g_free(load);
  return shown;
}

static void KeepPixbuf(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer kept) {
  (void)animation;
  *(GdkPixbuf**)kept = g_object_ref(pixbuf);
}

/* A whole file is loaded as a stream of its pieces, up to the picture's end. */
static GdkPixbuf* Load(FILE* file, GError** error) {
  GdkPixbuf* pixbuf = NULL;
  KzxLoad* load = BeginLoad(NULL, KeepPixbuf, NULL, &pixbuf, error);
  guint8 piece[65536];
  gboolean fine = TRUE;
  size_t got;
  while (fine && !load->done && (got = fread(piece, 1, sizeof piece, file)) > 0) {
    fine = LoadIncrement(load, piece, (guint)got, error);
  }
  if (fine && !load->done && ferror(file)) {
    SetReasonError(error, KZXPAK_READ_FAILED);
    fine = FALSE;
  }
  /* The first failure is the one reported. */
  if (!StopLoad(load, fine ? error : NULL)) fine = FALSE;
  if (!fine && pixbuf != NULL) {
    g_object_unref(pixbuf);
    pixbuf = NULL;
  }
  return pixbuf;
}

LOADER_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = Load;
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
}

LOADER_EXPORT void fill_info(GdkPixbufFormat* info) {
  /* The magic's first nine bytes: a pattern is a C string, so the tenth, a
   * zero byte, cannot be in it; the loader checks all ten itself. */
  static GdkPixbufModulePattern signature[] = {{".8BitVask", NULL, 100}, {NULL, NULL, 0}};
  static gchar* mimeTypes[] = {"image/x-kzx", NULL};
  static gchar* extensions[] = {"kzx", NULL};
  info->name = "kzx";
  info->signature = signature;
  info->description = "KZX palette picture";
  info->mime_types = mimeTypes;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "MIT";
}
