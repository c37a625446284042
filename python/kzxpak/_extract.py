"""extractall: a pack's entries written as files into a folder, safely.

- Names: an entry is written under its own name where the library's name
  rule (pak_check_file_name) takes it and no earlier entry of this run took
  it. Otherwise it is kept under a spare name, "STEM~N.EXT" (the library's
  pak_spare_file_name, the first N that names no entry of the pack and no
  file of this run), with a PakNameWarning that says why: never left out.
- All or nothing: every entry is first written into a private folder made
  inside the target folder (mode 0700, a name nobody can guess), each file
  created exclusively, never through a link, and written through the
  descriptor that created it. Only when all are there are they moved into
  place. Whatever fails, before or during the move, the target folder is
  left as it was: files moved in are taken out again, files they replaced
  are put back, and the private folder goes.
- What stands in the way: as tessel extract, a regular file that may be
  written is replaced; a read-only file, a link (wherever it leads), a
  folder, a FIFO, a device or a socket is refused, before anything is
  written.
- The target folder is named by the caller and made if missing; everything
  else is reached through its descriptor, so nothing lands outside it."""
import ctypes
import errno
import os
import secrets
import stat
import warnings

from . import _library as lib
from ._errors import KzxpakError, check
from ._library import core

_PIECE = 1 << 20
# pak_spare_file_name's longest answer: the 8.3 name, "~", a number.
_SPARE_CAPACITY = 64


class PakNameWarning(UserWarning):
    """An entry written under a spare name, and why."""


def name_rule(raw_name):
    """KZXPAK_OK, or the reason naming the rule a file name breaks."""
    return core.pak_check_file_name(raw_name)


def _spare_name(raw_name, number):
    out = ctypes.create_string_buffer(_SPARE_CAPACITY)
    length = core.pak_spare_file_name(raw_name, number, out, _SPARE_CAPACITY)
    if length == 0:
        raise KzxpakError(lib.BUFFER_TOO_SMALL)
    return out.raw[:length]


def plan_names(chosen, every_entry):
    """(PakInfo, the file name's bytes) for each chosen entry, with a warning
    for each entry not written under its own name."""
    taken = {info.raw_name for info in every_entry}
    written = {}
    next_number = {}
    plan = []
    for info in chosen:
        name = info.raw_name
        refused = name_rule(name)
        if refused == lib.OK and name not in written:
            written[name] = info
            plan.append((info, name))
            continue
        number = next_number.get(name, 2)
        while True:
            spare = _spare_name(name, number)
            number += 1
            if spare not in taken:
                break
        next_number[name] = number
        taken.add(spare)
        written[spare] = info
        shown = os.fsdecode(spare)
        if refused != lib.OK:
            why = "its name is refused: " + KzxpakError(refused).reason_text
        else:
            earlier = written[name]
            why = "entry %r (position %d) has the same name" % (earlier.filename,
                                                                 earlier.position)
        warnings.warn("entry %r (position %d): %s; it is written as %r"
                      % (info.filename, info.position, why, shown), PakNameWarning, stacklevel=4)
        plan.append((info, spare))
    return plan


def _refusal(folder, name, status):
    """Why what stands at a target name must stay, or None when it may be
    replaced (a regular file that may be written)."""
    where = os.path.join(os.fsdecode(folder), os.fsdecode(name))
    mode = status.st_mode
    if stat.S_ISREG(mode):
        if mode & stat.S_IWUSR:
            return None
        return PermissionError(errno.EACCES, "a read-only file is never replaced", where)
    kind = ("a link" if stat.S_ISLNK(mode) else "a folder" if stat.S_ISDIR(mode)
            else "a FIFO" if stat.S_ISFIFO(mode) else "a socket" if stat.S_ISSOCK(mode)
            else "a device")
    return FileExistsError(errno.EEXIST, "%s stands there and is never replaced" % kind, where)


def _status(name, folder):
    try:
        return os.stat(name, dir_fd=folder, follow_symlinks=False)
    except FileNotFoundError:
        return None


class _Run:
    """One extraction: the target folder and the private folder inside it,
    and what has been moved into place, to undo it should anything fail."""

    def __init__(self, path):
        self.path = path
        os.makedirs(path, exist_ok=True)
        self.folder = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        self.staging_name = None
        self.staging = None
        self.moved = []  # (name, inode of ours, backup name or None)

    def make_staging(self):
        for _ in range(100):
            name = ".kzxpak-" + secrets.token_hex(8)
            try:
                os.mkdir(name, 0o700, dir_fd=self.folder)
            except FileExistsError:
                continue
            self.staging_name = name
            self.staging = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW
                                   | os.O_CLOEXEC, dir_fd=self.folder)
            return
        raise FileExistsError(errno.EEXIST, "no free name for a private folder", self.path)

    def write(self, pak, info, staged_name):
        descriptor = os.open(staged_name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                             | os.O_CLOEXEC, 0o666, dir_fd=self.staging)
        try:
            with pak.open(info) as entry:
                while True:
                    piece = entry.read(_PIECE)
                    if not piece:
                        break
                    view = memoryview(piece)
                    while view:
                        view = view[os.write(descriptor, view):]
            os.fsync(descriptor)
        finally:
            os.close(descriptor)

    def move_in(self, staged_name, name, expected):
        """Gives the staged file its name in the target folder: in place of
        the regular file seen when the run was planned (kept aside until the
        run ends), or where nothing was; anything else that appeared there
        meanwhile is refused."""
        ours = os.stat(staged_name, dir_fd=self.staging, follow_symlinks=False).st_ino
        now = _status(name, self.folder)
        backup = None
        if now is not None:
            refusal = _refusal(self.path, name, now)
            if refusal is not None:
                raise refusal
            if expected is None or (now.st_dev, now.st_ino) != (expected.st_dev,
                                                                expected.st_ino):
                raise FileExistsError(errno.EEXIST, "a file appeared there meanwhile",
                                      os.path.join(self.path, os.fsdecode(name)))
            backup = b"replaced-" + staged_name
            os.link(name, backup, src_dir_fd=self.folder, dst_dir_fd=self.staging,
                    follow_symlinks=False)
            os.rename(staged_name, name, src_dir_fd=self.staging, dst_dir_fd=self.folder)
        else:
            # A link fails where a name has appeared since: nothing is replaced.
            os.link(staged_name, name, src_dir_fd=self.staging, dst_dir_fd=self.folder,
                    follow_symlinks=False)
            os.unlink(staged_name, dir_fd=self.staging)
        self.moved.append((name, ours, backup))

    def undo(self):
        for name, ours, backup in reversed(self.moved):
            try:
                now = _status(name, self.folder)
                if now is None or now.st_ino != ours:
                    continue
                if backup is not None:
                    os.rename(backup, name, src_dir_fd=self.staging, dst_dir_fd=self.folder)
                else:
                    os.unlink(name, dir_fd=self.folder)
            except OSError:
                pass
        self.moved = []

    def close(self):
        if self.staging is not None:
            for name in os.listdir(self.staging):
                try:
                    os.unlink(name, dir_fd=self.staging)
                except OSError:
                    pass
            os.close(self.staging)
            self.staging = None
            try:
                os.rmdir(self.staging_name, dir_fd=self.folder)
            except OSError:
                pass
        os.close(self.folder)


def extract_entries(pak, chosen, path):
    """Writes the chosen entries into the folder; the names written, as
    (PakInfo, file name) pairs. Raises, with the folder as it was, when any
    entry cannot be read or written."""
    plan = plan_names(chosen, pak.infolist())
    run = _Run(path)
    try:
        # Refused before anything is written: what stands in the way, and
        # entries whose data is not in the pack.
        seen = []
        for info, name in plan:
            status = _status(name, run.folder)
            if status is not None:
                refusal = _refusal(path, name, status)
                if refusal is not None:
                    raise refusal
            seen.append(status)
            check(core.pak_read(pak._open_handle(), info.index, 0, None, 0,
                                ctypes.byref(ctypes.c_size_t())), pak._where(info.filename))
        run.make_staging()
        staged = [b"%d" % i for i in range(len(plan))]
        for (info, _), staged_name in zip(plan, staged):
            run.write(pak, info, staged_name)
        try:
            for (_, name), staged_name, status in zip(plan, staged, seen):
                run.move_in(staged_name, name, status)
        except BaseException:
            run.undo()
            raise
    finally:
        run.close()
    return [(info, os.fsdecode(name)) for info, name in plan]
