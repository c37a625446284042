"""KZX pictures: the bytes a picture needs, gathered from wherever it is,
and handed to the library to check and decode."""
import ctypes
import os
import threading

from . import _library as lib
from ._errors import KzxpakError, check
from ._files import open_regular
from ._library import core

ENCODING_BIT_STREAM = 1
ENCODING_CHUNKS = 2
# A pixel is one byte: colours past the 256th can never be shown.
PALETTE_CAPACITY = 256
# Pictures are read this many bytes at a time, so that a file that claims
# more data than it has costs no more than it has.
_PIECE = 1 << 20

# Each thread keeps the buffer it read its last picture file into, up to
# this size, for the next: a fresh buffer of a megabyte costs more in page
# faults (glibc gives large blocks back to the system as they are freed)
# than decoding the picture in it does.
_KEPT_BUFFER_LIMIT = 16 << 20
_kept = threading.local()

_max_pixels = lib.KZX_DEFAULT_MAX_PIXELS


def set_max_pixels(limit):
    """Pictures of more pixels than `limit` are refused before they are
    decoded, with KZXPAK_KZX_TOO_MANY_PIXELS; 0 takes away the limit. The
    default, 2^28, is tessel's."""
    global _max_pixels
    limit = int(limit)
    if limit < 0:
        raise ValueError("the pixel limit is a count of pixels, 0 for none: %d" % limit)
    _max_pixels = limit


def get_max_pixels():
    """The pixel limit that set_max_pixels() set (0: none)."""
    return _max_pixels


class Picture:
    """A decoded KZX picture: `width` and `height` in pixels, `palette` the
    colours the pixels can name as (red, green, blue) tuples (at most 256;
    a pixel whose index has no colour in it is shown black), `indices` one
    byte a pixel in a bytearray, rows top first, and `encoding` (ENCODING_BIT_STREAM or
    ENCODING_CHUNKS)."""

    __slots__ = ("width", "height", "palette", "indices", "encoding")

    def __init__(self, width, height, palette, indices, encoding):
        self.width, self.height, self.palette = width, height, palette
        self.indices, self.encoding = indices, encoding

    def __repr__(self):
        return "<kzxpak.Picture %d x %d, %d colours>" % (self.width, self.height,
                                                         len(self.palette))


def _read_up_to(stream, buffer, end):
    """Appends bytes of the stream to the buffer until it holds `end` bytes
    or the stream ends, a piece at a time."""
    while len(buffer) < end:
        piece = stream.read(min(_PIECE, end - len(buffer)))
        if not piece:
            break
        buffer += piece


def _bytes_left(stream):
    """How many bytes a seekable stream has after its position, or None."""
    try:
        if not stream.seekable() or not hasattr(stream, "readinto"):
            return None
        position = stream.tell()
        end = stream.seek(0, os.SEEK_END)
        stream.seek(position)
        return max(0, end - position)
    except (AttributeError, OSError, ValueError):
        return None


def _header_of(buffer, where):
    """The header the first bytes give. Only a file that is no KZX or is cut
    inside its header is refused here: the rest may still be on its way."""
    header = lib.KzxHeader()
    reason = core.kzx_read_header(lib.address(buffer), len(buffer), ctypes.byref(header))
    if len(buffer) < lib.KZX_PROBE_LENGTH or reason in (lib.KZX_NOT_KZX, lib.KZX_HEADER_CUT):
        check(reason or lib.KZX_HEADER_CUT, where)
    return header


def _check_limit(header, max_pixels, where):
    limit = _max_pixels if max_pixels is None else int(max_pixels)
    check(core.kzx_check_pixel_limit(ctypes.byref(header), limit), where)


def read_head(stream, max_pixels=None, where=None):
    """The header and palette of the picture a stream starts with: the bytes
    read, and the header, whose pixel count is within the limit."""
    buffer = bytearray()
    _read_up_to(stream, buffer, lib.KZX_HEADER_SIZE)
    header = _header_of(buffer, where)
    _check_limit(header, max_pixels, where)
    _read_up_to(stream, buffer, lib.KZX_HEADER_SIZE
                + lib.KZX_PALETTE_ENTRY_SIZE * header.palette_count)
    return buffer, header


def read_rest(stream, head, header, where=None):
    """The picture's bytes up to its data block's end, what a decoder needs
    and no more, checked as the library checks a whole file. From a stream
    whose size is known they are read straight into the thread's kept
    buffer (a view of it is answered, valid until the thread reads its next
    picture) or one of their size, never larger than the stream holds; from
    any other, a piece at a time."""
    end = header.data_offset + header.data_length
    left = _bytes_left(stream)
    if left is None:
        buffer = bytearray(head)
        _read_up_to(stream, buffer, end)
    else:
        end = max(len(head), min(end, len(head) + left))
        kept = getattr(_kept, "buffer", None)
        if kept is None or len(kept) < end:
            kept = bytearray(end)
            if end <= _KEPT_BUFFER_LIMIT:
                _kept.buffer = kept
        buffer = memoryview(kept)
        buffer[:len(head)] = head
        filled = len(head)
        while filled < end:
            got = stream.readinto(buffer[filled:end])
            if not got:
                break
            filled += got
        buffer = buffer[:filled]
    check(core.kzx_read_header(lib.address(buffer), len(buffer), ctypes.byref(header)), where)
    return buffer


def palette_of(buffer, where=None):
    """The (red, green, blue) colours the pixels can name."""
    colours = (lib.KzxColour * PALETTE_CAPACITY)()
    count = ctypes.c_uint32()
    check(core.kzx_read_palette(lib.address(buffer), len(buffer), colours, PALETTE_CAPACITY,
                                ctypes.byref(count)), where)
    return [(c.red, c.green, c.blue) for c in colours[:count.value]]


def decode_indices(buffer, header, where=None):
    """The pixels, one palette index a byte, rows top first."""
    size = ctypes.c_size_t()
    check(core.kzx_pixels_size(ctypes.byref(header), header.width, ctypes.byref(size)), where)
    try:
        indices = bytearray(size.value)
    except MemoryError:
        raise KzxpakError(lib.NO_MEMORY, where) from None
    check(core.kzx_decode(lib.address(buffer), len(buffer), lib.address(indices), size.value,
                          header.width, lib.KZX_ROWS_TOP_DOWN, None, None), where)
    return indices


def _whole(source, max_pixels):
    """The picture's bytes and header, from bytes or a path or a readable
    binary file, and what to call it in a message."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source) if isinstance(source, memoryview) else source
        header = _header_of(data, None)
        _check_limit(header, max_pixels, None)
        check(core.kzx_read_header(lib.address(data), len(data), ctypes.byref(header)))
        return data, header, None
    if isinstance(source, (str, os.PathLike)):
        where = os.fsdecode(source)
        with open_regular(source) as stream:
            buffer, header = read_head(stream, max_pixels, where)
            return read_rest(stream, buffer, header, where), header, where
    if hasattr(source, "read"):
        where = getattr(source, "name", None)
        where = where if isinstance(where, str) else None
        buffer, header = read_head(source, max_pixels, where)
        return read_rest(source, buffer, header, where), header, where
    raise TypeError("read_picture takes bytes, a path or a binary file, not %s"
                    % type(source).__name__)


def read_picture(source, max_pixels=None):
    """Decodes the KZX picture in `source`: its bytes, a path, or a binary
    file open for reading (read from where it stands). Only the bytes up to
    the end of the picture's data are read. Pictures of more pixels than
    `max_pixels` (default: get_max_pixels(); 0: no limit) are refused before
    anything is decoded. Raises KzxpakError with the library's reason when
    the picture cannot be read."""
    data, header, where = _whole(source, max_pixels)
    palette = palette_of(data, where)
    indices = decode_indices(data, header, where)
    return Picture(header.width, header.height, palette, indices, header.encoding)
