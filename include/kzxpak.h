/* kzxpak: reads KZX pictures and PAK packs.
 *
 * One C interface under every program that shows these formats: the
 * plug-ins, tessel, the web page, the desktop loader and the imaging codec.
 * Everything a format says lives behind it, so they all answer alike.
 *
 * - Nothing is global: every call works on what it is handed, and calls on
 *   different objects, or reading calls on one object, may run on several
 *   threads at once.
 * - No call reads outside the bytes it is given, whatever they hold.
 * - Every call that can fail answers a kzxpak_reason: KZXPAK_OK (0), or why
 *   not. kzxpak_reason_text() says it in plain words; kzxpak_reason_kind()
 *   sorts it into the few kinds that a program acts on.
 *
 * C99 and C++; fixed-width types only.
 */
#ifndef KZXPAK_H
#define KZXPAK_H

#include <stddef.h>
#include <stdint.h>

#if defined(KZXPAK_SHARED_BUILD) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define KZXPAK_API __attribute__((visibility("default")))
#else
#define KZXPAK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Reasons
 * ------------------------------------------------------------------------- */

/* Why a call did not succeed. The numbers are stable: new reasons are only
 * ever added at the end. */
typedef enum kzxpak_reason {
  KZXPAK_OK = 0,

  /* The caller's side. */
  KZXPAK_NULL_ARGUMENT = 1,    /* a pointer the call needs is null */
  KZXPAK_BAD_ARGUMENT = 2,     /* a size, index or value that cannot be right */
  KZXPAK_BUFFER_TOO_SMALL = 3, /* the memory handed over is smaller than the call needs */
  KZXPAK_CANCELLED = 4,        /* the progress callback asked to stop */
  KZXPAK_NO_MEMORY = 5,        /* memory the call needs could not be had */
  KZXPAK_READ_FAILED = 6,      /* the read callback reported a failure */

  /* KZX pictures. */
  KZXPAK_KZX_NOT_KZX = 100,          /* the file does not start with the KZX magic */
  KZXPAK_KZX_HEADER_CUT = 101,       /* the file ends inside the 26-byte header */
  KZXPAK_KZX_PALETTE_CUT = 102,      /* the file ends inside the palette */
  KZXPAK_KZX_DATA_OUTSIDE = 103,     /* the pixel data block runs past the file's end */
  KZXPAK_KZX_DATA_TOO_LONG = 104,    /* the data block's length exceeds 2^31 - 1 */
  KZXPAK_KZX_TOO_MANY_PIXELS = 105,  /* more pixels than the caller's limit */
  KZXPAK_KZX_DATA_ENDS_EARLY = 106,  /* the data ends before the last pixel */
  KZXPAK_KZX_COPY_BEFORE_START = 107,/* a copy reaches before the picture's first pixel */
  KZXPAK_KZX_BAD_CODE = 108,         /* a code in the bit stream that the format does not have */
  KZXPAK_KZX_BAD_CHUNK = 109,        /* a chunk's header is wrong or its length runs past the data */
  KZXPAK_KZX_COPY_PAST_END = 110,    /* a copy reaches past the picture's last pixel */

  /* PAK packs. */
  KZXPAK_PAK_NOT_PAK = 200,          /* the first bytes are no catalogue of either layout */
  KZXPAK_PAK_NO_ENTRIES = 201,       /* the catalogue lists no entry: the pack is damaged */
  KZXPAK_PAK_CATALOGUE_CUT = 202,    /* the pack ends inside its catalogue */
  KZXPAK_PAK_BAD_OFFSETS = 203,      /* an entry's data starts before the pack's first byte,
                                        or its offsets give it a negative size (data that
                                        starts inside the catalogue is read as it lies) */
  KZXPAK_PAK_DATA_OUTSIDE = 204,     /* an entry's data runs past the pack's end */
  KZXPAK_PAK_TOO_LARGE = 205,        /* the pack is larger than 2^31 - 1 bytes */
  KZXPAK_PAK_NOT_FOUND = 206,        /* no entry has the name asked for */
  KZXPAK_PAK_NOT_A_RECORD = 207,     /* the position is not that of a listed entry's record */

  /* File names (pak_check_file_name): the rule a name breaks. */
  KZXPAK_NAME_EMPTY = 300,              /* the name has no characters */
  KZXPAK_NAME_CONTROL_CHARACTER = 301,  /* a character below 0x20 */
  KZXPAK_NAME_LEADS_ELSEWHERE = 302,    /* a backslash, a slash or a colon */
  KZXPAK_NAME_DOTS_AND_SPACES = 303,    /* only dots and spaces: a folder's name, not a file's */
  KZXPAK_NAME_WINDOWS_CHARACTER = 304,  /* one of < > " | ? *, which Windows refuses */
  KZXPAK_NAME_DEVICE = 305,             /* CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$,
                                           with or without an extension */
  KZXPAK_NAME_ENDS_IN_DOT_OR_SPACE = 306 /* Windows drops them, and writes another file */
} kzxpak_reason;

/* What a program does about a reason. */
typedef enum kzxpak_kind {
  KZXPAK_KIND_OK = 0,
  KZXPAK_KIND_CALLER = 1,    /* the call itself was wrong */
  KZXPAK_KIND_CANCELLED = 2,
  KZXPAK_KIND_NO_MEMORY = 3,
  KZXPAK_KIND_READ = 4,      /* the input could not be read */
  KZXPAK_KIND_DAMAGED = 5,   /* the data is not what its format allows */
  KZXPAK_KIND_CUT_SHORT = 6, /* the data ends before it says it does */
  KZXPAK_KIND_NOT_FOUND = 7,
  KZXPAK_KIND_NOT_A_FILE_NAME = 8 /* the name cannot name a file as it is: give it another */
} kzxpak_kind;

/* Plain words for a reason, such as "the picture's data ends early":
 * lower case, no full stop, never null (an unknown number has a text too). */
KZXPAK_API const char* kzxpak_reason_text(int32_t reason);
/* The enumerator's name, such as "KZXPAK_KZX_DATA_ENDS_EARLY", for reports. */
KZXPAK_API const char* kzxpak_reason_name(int32_t reason);
KZXPAK_API kzxpak_kind kzxpak_reason_kind(int32_t reason);

/* The library's version, "MAJOR.MINOR.PATCH". */
KZXPAK_API const char* kzxpak_version(void);

/* Called as work goes on: `done` of `total`, in units the operation names.
 * Nonzero asks the operation to stop; it then answers KZXPAK_CANCELLED. */
typedef int32_t (*kzxpak_progress_fn)(void* context, int32_t done, int32_t total);

/* ---------------------------------------------------------------------------
 * KZX pictures: 8-bit palette pixels in one of two encodings.
 * ------------------------------------------------------------------------- */

/* Bytes kzx_probe looks at. */
#define KZX_PROBE_LENGTH 10
/* The magic a KZX file starts with: these nine characters and a zero byte,
 * KZX_PROBE_LENGTH bytes in all (sizeof KZX_MAGIC), for a program that hands
 * the signature to another party to match, such as the imaging codec's
 * registration. */
#define KZX_MAGIC ".8BitVask"
/* How far into a file a KZX reader can ever look: the header, the largest
 * palette and extra bytes, and the longest data block. Bytes after it are
 * never read, so a reader of a stream need not fetch them. */
#define KZX_MAX_READ_LENGTH \
  (UINT64_C(26) + 3 * UINT64_C(65535) + UINT64_C(65535) + UINT64_C(2147483647))
/* The pixel limit the programs apply unless told otherwise. */
#define KZX_DEFAULT_MAX_PIXELS (UINT64_C(1) << 28)

#define KZX_ENCODING_BIT_STREAM 1
#define KZX_ENCODING_CHUNKS 2

/* 1 when the first KZX_PROBE_LENGTH of `length` bytes are a KZX file's
 * magic, else 0 (also for fewer bytes, or null). */
KZXPAK_API int32_t kzx_probe(const void* bytes, size_t length);

typedef struct kzx_header {
  uint32_t width;          /* pixels, 0 to 65535 */
  uint32_t height;
  int32_t encoding;        /* KZX_ENCODING_... */
  uint32_t palette_count;  /* colours the file stores, 0 to 65535 */
  uint64_t data_offset;    /* of the pixel data block, from the file's first byte */
  uint32_t data_length;
} kzx_header;

/* The header of the KZX file in `file`, `length` bytes. Checks the magic,
 * that the header and palette are there, and that the data block lies in
 * the file and is at most 2^31 - 1 bytes; nothing else. Whenever the 26
 * header bytes are there, *header receives what they say, also when the
 * answer is a reason other than KZXPAK_OK. */
KZXPAK_API kzxpak_reason kzx_read_header(const void* file, size_t length, kzx_header* header);

/* KZXPAK_KZX_TOO_MANY_PIXELS when width x height exceeds max_pixels (0: no
 * limit), else KZXPAK_OK. */
KZXPAK_API kzxpak_reason kzx_check_pixel_limit(const kzx_header* header, uint64_t max_pixels);

/* A colour as a bitmap's colour table holds it. */
typedef struct kzx_colour {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t unused; /* always 0 */
} kzx_colour;

/* The palette's first min(palette_count, capacity) colours into `colours`;
 * the rest of `colours` is left as it was. `*count` (may be null) receives
 * how many were written. A pixel whose index has no colour in the palette
 * is shown as the caller's untouched entry: a bitmap's colour table comes
 * zeroed, so black. */
KZXPAK_API kzxpak_reason kzx_read_palette(const void* file, size_t length, kzx_colour* colours,
                                          uint32_t capacity, uint32_t* count);

#define KZX_ROWS_TOP_DOWN 0
#define KZX_ROWS_BOTTOM_UP 1

/* The bytes kzx_decode needs for rows `stride` bytes apart: stride x height.
 * KZXPAK_BAD_ARGUMENT when stride < width or the size does not fit a size_t. */
KZXPAK_API kzxpak_reason kzx_pixels_size(const kzx_header* header, size_t stride, size_t* size);

/* Decodes the pixels, one byte (a palette index) each, into `pixels`,
 * `pixels_size` bytes, rows `stride` bytes apart: top row first at `pixels`
 * for KZX_ROWS_TOP_DOWN, bottom row first for KZX_ROWS_BOTTOM_UP. On
 * KZXPAK_OK every byte of the height x stride bytes is written: the rows'
 * pixels (0 where the data ends before them, as the format asks) and 0 in
 * each row's bytes after its pixels. On any failure those bytes are 0; a
 * failure found before decoding starts (the arguments, the file's extent)
 * writes nothing. The file is checked as kzx_read_header checks it, but for
 * the magic: a caller that has not probed the file asks kzx_read_header.
 *
 * `progress` (may be null) is called before each group of codes is read,
 * with `done` the offset in the data block reached so far and `total` the
 * block's length: the same calls, in the same order, as the plug-in makes
 * between its first and last. */
KZXPAK_API kzxpak_reason kzx_decode(const void* file, size_t length, uint8_t* pixels,
                                    size_t pixels_size, size_t stride, int32_t row_order,
                                    kzxpak_progress_fn progress, void* progress_context);

/* ---------------------------------------------------------------------------
 * PAK packs: a catalogue of 8.3 names, then the entries' stored bytes.
 * ------------------------------------------------------------------------- */

/* Bytes pak_probe looks at. */
#define PAK_PROBE_LENGTH 66
/* A pack's catalogue lies within this many bytes of its first byte. */
#define PAK_CATALOGUE_MAX_LENGTH 1572844
/* The longest entry name, "BASENAME.EXT", with its terminating zero. */
#define PAK_NAME_CAPACITY 13

/* 1 or 2, the layout of the catalogue whose first PAK_PROBE_LENGTH bytes
 * are given, or 0 when they are not a pack's (also for fewer bytes). */
KZXPAK_API int32_t pak_probe(const void* bytes, size_t length);

/* Reads `length` bytes of the pack at `offset` into `buffer`. Answers 0 and
 * sets *got to the bytes read, fewer than asked only where the pack ends;
 * nonzero on a failure to read (the call then answers KZXPAK_READ_FAILED). */
typedef int32_t (*pak_read_fn)(void* context, uint64_t offset, void* buffer, size_t length,
                               size_t* got);

/* Where a pack's bytes are. Either `bytes` (the pack, `size` bytes, in
 * memory for as long as the pak is open) or `read` and `read_context` (the
 * pack is `size` bytes, read as needed: it may be larger than memory). */
typedef struct pak_source {
  const void* bytes;
  pak_read_fn read;
  void* read_context;
  uint64_t size;
} pak_source;

typedef struct pak_entry {
  char name[PAK_NAME_CAPACITY]; /* "BASE.EXT" without padding, zero-terminated */
  int32_t layout;               /* 1 or 2 */
  uint32_t record_position;     /* of its catalogue record, from the catalogue's start */
  uint64_t data_offset;         /* of its first byte, from the pack's first byte */
  uint32_t size;                /* bytes */
} pak_entry;

typedef struct pak pak;

/* Reads the catalogue (at most PAK_CATALOGUE_MAX_LENGTH bytes) and builds
 * the list of entries, in catalogue order. KZXPAK_PAK_NO_ENTRIES for a
 * catalogue that lists none. Entries whose data lies outside the pack are
 * listed; reading them fails. */
KZXPAK_API kzxpak_reason pak_open(const pak_source* source, pak** opened);
/* Frees the pak; null is allowed. */
KZXPAK_API void pak_close(pak* pack);

KZXPAK_API uint32_t pak_entry_count(const pak* pack);
KZXPAK_API kzxpak_reason pak_entry_at(const pak* pack, uint32_t index, pak_entry* entry);

#define PAK_MATCH_CASE 0
#define PAK_IGNORE_CASE 1

/* The first entry, in catalogue order, named `name` ("BASE.EXT"), and its
 * index (may be null). KZXPAK_PAK_NOT_FOUND when there is none. */
KZXPAK_API kzxpak_reason pak_find(const pak* pack, const char* name, int32_t match,
                                  pak_entry* entry, uint32_t* index);

/* The entry whose catalogue record is at `position` (its record_position),
 * and its index (may be null): how a host that names entries by position, as
 * the plug-in's host does, finds one again. KZXPAK_PAK_NOT_A_RECORD when no
 * listed entry's record is there. */
KZXPAK_API kzxpak_reason pak_find_position(const pak* pack, uint32_t position, pak_entry* entry,
                                           uint32_t* index);

/* Up to `length` bytes of entry `index` from `offset` within it into
 * `buffer`; *got receives how many (fewer only at the entry's end).
 * KZXPAK_PAK_DATA_OUTSIDE when the entry's data runs past the pack's end;
 * KZXPAK_READ_FAILED when the read callback fails or the pack turns out
 * shorter than its size. With `length` 0 nothing is read: the answer says
 * whether the entry can be read. */
KZXPAK_API kzxpak_reason pak_read(const pak* pack, uint32_t index, uint64_t offset, void* buffer,
                                  size_t length, size_t* got);

/* For a pack in memory: the address of entry `index`'s first byte, without
 * a copy. KZXPAK_BAD_ARGUMENT for a pack read through a callback. */
KZXPAK_API kzxpak_reason pak_entry_bytes(const pak* pack, uint32_t index, const uint8_t** bytes);

/* ---------------------------------------------------------------------------
 * File names: whether an entry's name can name a file as it is, and what it
 * is written or shown as where it cannot, so that every program that writes
 * or shows entries as files names them alike.
 * ------------------------------------------------------------------------- */

/* KZXPAK_OK when `name` (zero-terminated) may be the name of a file in a
 * folder on Windows and on POSIX systems alike, the same file on both;
 * otherwise the first rule it breaks, in the order of the KZXPAK_NAME_
 * reasons (KZXPAK_NULL_ARGUMENT for null). Bytes from 0x7F up are allowed:
 * they are the characters of the name's code page. */
KZXPAK_API kzxpak_reason pak_check_file_name(const char* name);

/* Writes the spare name numbered `number` (2, 3, ...) for `name` into `out`,
 * `capacity` bytes, zero-terminated, and answers its length; 0 when
 * `capacity` is too small (or `name` or `out` is null), with nothing written.
 *
 * The spare name is "STEM~N.EXT", the number before the last dot (none for
 * a name whose only dot leads it): for a name pak_check_file_name allows,
 * that is all. Of a name it refuses, the characters it refuses become '_',
 * dots and spaces at the end go, a stem left empty is "ENTRY", and a device
 * name keeps the number right after it ("CON.A.B" is "CON~2.A.B"), so that
 * the spare name is always one that pak_check_file_name allows. Which
 * numbers are free is the caller's to know: it tries 2, 3, ... in turn. */
KZXPAK_API size_t pak_spare_file_name(const char* name, uint32_t number, char* out,
                                      size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* KZXPAK_H */
