"""The format library, libkzxpak, through ctypes: where it is found, and the
C interface's functions with their argument and result types. Nothing here
knows the formats; it only hands bytes to the library and back."""
import ctypes
import os

# A kzxpak_reason, as every call that can fail answers it.
OK = 0
BUFFER_TOO_SMALL = 3
NO_MEMORY = 5
READ_FAILED = 6
KZX_NOT_KZX = 100
KZX_HEADER_CUT = 101
PAK_NOT_FOUND = 206

KZX_PROBE_LENGTH = 10
KZX_HEADER_SIZE = 26
KZX_PALETTE_ENTRY_SIZE = 3
KZX_DEFAULT_MAX_PIXELS = 1 << 28
KZX_ROWS_TOP_DOWN = 0
PAK_CATALOGUE_MAX_LENGTH = 1572844
PAK_MATCH_CASE = 0

_SONAME = "libkzxpak.so.0"


class KzxHeader(ctypes.Structure):
    _fields_ = [("width", ctypes.c_uint32), ("height", ctypes.c_uint32),
                ("encoding", ctypes.c_int32), ("palette_count", ctypes.c_uint32),
                ("data_offset", ctypes.c_uint64), ("data_length", ctypes.c_uint32)]


class KzxColour(ctypes.Structure):
    _fields_ = [("blue", ctypes.c_uint8), ("green", ctypes.c_uint8),
                ("red", ctypes.c_uint8), ("unused", ctypes.c_uint8)]


READ_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint64,
                                 ctypes.c_void_p, ctypes.c_size_t,
                                 ctypes.POINTER(ctypes.c_size_t))


class PakSource(ctypes.Structure):
    _fields_ = [("bytes", ctypes.c_void_p), ("read", READ_FUNCTION),
                ("read_context", ctypes.c_void_p), ("size", ctypes.c_uint64)]


class PakEntry(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * 13), ("layout", ctypes.c_int32),
                ("record_position", ctypes.c_uint32), ("data_offset", ctypes.c_uint64),
                ("size", ctypes.c_uint32)]


def _candidates():
    """Where the library may be, most particular first: named by the
    environment, beside the package (a wheel carries it there), where
    `cmake --install` put it for this package, and then the system's
    loader path."""
    named = os.environ.get("KZXPAK_LIBRARY")
    if named:
        yield named
        return
    here = os.path.dirname(os.path.abspath(__file__))
    yield os.path.join(here, _SONAME)
    try:
        from . import _installed
        yield os.path.normpath(os.path.join(here, _installed.LIBRARY_FROM_PACKAGE, _SONAME))
    except ImportError:
        pass
    yield _SONAME


def _load():
    tried = []
    for candidate in _candidates():
        if os.sep in candidate and not os.path.exists(candidate):
            tried.append(candidate + " (missing)")
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(str(error))
    raise ImportError("kzxpak: the format library %s cannot be loaded: %s"
                      % (_SONAME, "; ".join(tried)))


core = _load()

_VOID_P, _SIZE, _U32, _I32, _U64 = (ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint32,
                                    ctypes.c_int32, ctypes.c_uint64)
_signatures = {
    "kzxpak_reason_text": (ctypes.c_char_p, [_I32]),
    "kzxpak_reason_name": (ctypes.c_char_p, [_I32]),
    "kzxpak_version": (ctypes.c_char_p, []),
    "kzx_probe": (_I32, [_VOID_P, _SIZE]),
    "kzx_read_header": (_I32, [_VOID_P, _SIZE, ctypes.POINTER(KzxHeader)]),
    "kzx_check_pixel_limit": (_I32, [ctypes.POINTER(KzxHeader), _U64]),
    "kzx_read_palette": (_I32, [_VOID_P, _SIZE, ctypes.POINTER(KzxColour), _U32,
                                ctypes.POINTER(_U32)]),
    "kzx_pixels_size": (_I32, [ctypes.POINTER(KzxHeader), _SIZE, ctypes.POINTER(_SIZE)]),
    "kzx_decode": (_I32, [_VOID_P, _SIZE, _VOID_P, _SIZE, _SIZE, _I32, _VOID_P, _VOID_P]),
    "pak_probe": (_I32, [_VOID_P, _SIZE]),
    "pak_open": (_I32, [ctypes.POINTER(PakSource), ctypes.POINTER(_VOID_P)]),
    "pak_close": (None, [_VOID_P]),
    "pak_entry_count": (_U32, [_VOID_P]),
    "pak_entry_at": (_I32, [_VOID_P, _U32, ctypes.POINTER(PakEntry)]),
    "pak_find": (_I32, [_VOID_P, ctypes.c_char_p, _I32, ctypes.POINTER(PakEntry),
                        ctypes.POINTER(_U32)]),
    "pak_read": (_I32, [_VOID_P, _U32, _U64, _VOID_P, _SIZE, ctypes.POINTER(_SIZE)]),
}
_signatures.update({
    "pak_check_file_name": (_I32, [ctypes.c_char_p]),
    "pak_spare_file_name": (_SIZE, [ctypes.c_char_p, _U32, ctypes.c_char_p, _SIZE]),
})
for _name, (_result, _arguments) in _signatures.items():
    _function = getattr(core, _name)
    _function.restype = _result
    _function.argtypes = _arguments


def address(buffer):
    """A bytes-like object as a pointer argument: bytes in place, a writable
    buffer (a bytearray, or a view of one) through ctypes' view of it, which
    keeps the buffer from being resized while it lives, so it is made for
    the one call."""
    if isinstance(buffer, bytes) or len(buffer) == 0:
        return bytes(buffer)
    return (ctypes.c_char * len(buffer)).from_buffer(buffer)
