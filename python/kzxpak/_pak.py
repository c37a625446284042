"""PAK packs, read the way zipfile reads ZIP archives. The library reads the
catalogue and places every entry; the pack's bytes are fetched through a
read callback, a piece at a time, so a pack is never held in memory."""
import ctypes
import io
import os
import stat
import threading

from . import _library as lib
from ._errors import KzxpakError, check
from ._files import open_regular
from ._library import core

# Entries are read this many bytes at a time.
_PIECE = 1 << 20


class PakInfo:
    """One entry of a pack: `filename` (str; the name's bytes, as stored, are
    `raw_name`), `file_size` in bytes, `position` of its catalogue record
    (as tessel list shows it), `data_offset` of its first byte in the pack,
    and `index` in catalogue order."""

    __slots__ = ("filename", "raw_name", "file_size", "position", "data_offset", "index")

    def __init__(self, entry, index):
        self.raw_name = bytes(entry.name)
        # On Linux a name's bytes are the file's name as they are: fsdecode
        # turns them into text and back without loss, as tessel writes them.
        self.filename = os.fsdecode(self.raw_name)
        self.file_size = entry.size
        self.position = entry.record_position
        self.data_offset = entry.data_offset
        self.index = index

    def __repr__(self):
        return "<PakInfo %r size=%d position=%d>" % (self.filename, self.file_size, self.position)


class _PackBytes:
    """The pack's bytes for the library's read callback: read at an offset
    from a descriptor (os.pread moves nothing, so several threads may read),
    or by seek and read from a file object that has none, under a lock."""

    def __init__(self, stream):
        self.stream = stream
        self.lock = threading.Lock()
        self.descriptor = None
        try:
            descriptor = stream.fileno()
            if stat.S_ISREG(os.fstat(descriptor).st_mode):
                self.descriptor = descriptor
        except (AttributeError, OSError, io.UnsupportedOperation):
            pass
        if self.descriptor is not None:
            self.size = os.fstat(self.descriptor).st_size
        else:
            with self.lock:
                self.size = stream.seek(0, io.SEEK_END)

    def read(self, offset, length):
        if self.descriptor is not None:
            return os.pread(self.descriptor, length, offset)
        with self.lock:
            self.stream.seek(offset)
            return self.stream.read(length)

    def callback(self):
        def read(context, offset, buffer, length, got):
            # Whatever goes wrong here is the library's KZXPAK_READ_FAILED:
            # an exception must not cross back into C.
            try:
                data = self.read(offset, length)
                ctypes.memmove(buffer, data, len(data))
                got[0] = len(data)
                return 0
            except BaseException:  # noqa: B036
                return 1
        return lib.READ_FUNCTION(read)


class PakFile:
    """A PAK pack opened for reading, from a path or a binary file open for
    reading with seek (a file object stays the caller's to close). Raises
    KzxpakError with the library's reason when it is no pack or its
    catalogue is damaged. Use as a context manager, or close()."""

    def __init__(self, file):
        self._own = isinstance(file, (str, bytes, os.PathLike))
        self.filename = os.fsdecode(file) if self._own else getattr(file, "name", None)
        stream = open_regular(file) if self._own else file
        self._stream = stream
        self._handle = None
        try:
            self._bytes = _PackBytes(stream)
            # The callback object must live as long as the pak that calls it.
            self._read = self._bytes.callback()
            source = lib.PakSource(None, self._read, None, self._bytes.size)
            handle = ctypes.c_void_p()
            check(core.pak_open(ctypes.byref(source), ctypes.byref(handle)), self._where())
            self._handle = handle
            self._infos = []
            entry = lib.PakEntry()
            for index in range(core.pak_entry_count(handle)):
                check(core.pak_entry_at(handle, index, ctypes.byref(entry)), self._where())
                self._infos.append(PakInfo(entry, index))
        except BaseException:
            self.close()
            raise

    def _where(self, name=None):
        where = self.filename if isinstance(self.filename, str) else None
        if name is None:
            return where
        return "%s: entry %s" % (where, name) if where else "entry %s" % name

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def close(self):
        """Closes the pack (and its file, when it was given by name); open
        entries can no longer be read."""
        handle, self._handle = getattr(self, "_handle", None), None
        if handle is not None:
            core.pak_close(handle)
        stream, self._stream = getattr(self, "_stream", None), None
        if getattr(self, "_own", False) and stream is not None:
            stream.close()

    def _open_handle(self):
        if self._handle is None:
            raise ValueError("the pack is closed")
        return self._handle

    def namelist(self):
        """The entries' names, in catalogue order (a name may be there twice)."""
        return [info.filename for info in self._infos]

    def infolist(self):
        """A PakInfo for each entry, in catalogue order."""
        return list(self._infos)

    def getinfo(self, name):
        """The first entry of that name, in catalogue order, as tessel cat
        and the plug-in find it; KzxpakError (KZXPAK_PAK_NOT_FOUND) when
        there is none."""
        if isinstance(name, PakInfo):
            return name
        raw = os.fsencode(name)
        for info in self._infos:
            if info.raw_name == raw:
                return info
        raise KzxpakError(lib.PAK_NOT_FOUND, self._where(os.fsdecode(raw)))

    def open(self, name, mode="r"):
        """The entry (a name, or a PakInfo for one of several of one name)
        as a binary file that reads it a piece at a time from the pack:
        readable and seekable, never holding the entry whole. Raises
        KzxpakError when the entry's data is not in the pack."""
        if mode != "r":
            raise ValueError("packs are read only: open() takes mode 'r'")
        info = self.getinfo(name)
        got = ctypes.c_size_t()
        check(core.pak_read(self._open_handle(), info.index, 0, None, 0, ctypes.byref(got)),
              self._where(info.filename))
        return PakEntryFile(self, info)

    def read(self, name):
        """The entry's bytes."""
        with self.open(name) as entry:
            return entry.read()

    def extractall(self, path=None, members=None):
        """Writes the entries (all, or those named in `members`) as files
        into the folder `path` (default: the current one), made if missing.
        See kzxpak._extract for how the files are written and named."""
        from ._extract import extract_entries
        chosen = self._infos if members is None else [self.getinfo(m) for m in members]
        return extract_entries(self, chosen, os.getcwd() if path is None else path)

    def _read_into(self, info, offset, buffer, length):
        """Up to `length` bytes of the entry from `offset` into `buffer`;
        how many were read."""
        got = ctypes.c_size_t()
        check(core.pak_read(self._open_handle(), info.index, offset, buffer, length,
                            ctypes.byref(got)), self._where(info.filename))
        return got.value


class PakEntryFile(io.RawIOBase):
    """One entry of a pack as a read-only binary file: each read fetches
    just the bytes asked for, at most 1 MiB at a time from the pack."""

    def __init__(self, pak, info):
        super().__init__()
        self._pak = pak
        self._info = info
        self._position = 0
        self.name = info.filename

    def readable(self):
        return True

    def seekable(self):
        return True

    def tell(self):
        self._checkClosed()
        return self._position

    def seek(self, offset, whence=io.SEEK_SET):
        self._checkClosed()
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._position,
                io.SEEK_END: self._info.file_size}[whence]
        if base + offset < 0:
            raise ValueError("a position before the entry's start: %d" % (base + offset))
        self._position = base + offset
        return self._position

    def readinto(self, buffer):
        self._checkClosed()
        view = memoryview(buffer).cast("B")
        left = max(0, min(len(view), self._info.file_size - self._position))
        done = 0
        while done < left:
            length = min(_PIECE, left - done)
            target = (ctypes.c_char * length).from_buffer(view[done:done + length])
            got = self._pak._read_into(self._info, self._position, target, length)
            del target
            if got == 0:
                raise KzxpakError(lib.READ_FAILED, self._pak._where(self._info.filename))
            done += got
            self._position += got
        return done

    def read(self, size=-1):
        self._checkClosed()
        left = max(0, self._info.file_size - self._position)
        if size is None or size < 0 or size > left:
            size = left
        buffer = bytearray(size)
        got = self.readinto(buffer)
        del buffer[got:]
        return bytes(buffer)

    def readall(self):
        return self.read()
