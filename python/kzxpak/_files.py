"""Files opened by name for reading: only a regular file is read. A FIFO or
a device named by mistake is refused at once, never waited on or read
without end."""
import errno
import os
import stat


def open_regular(path):
    """The file at `path`, open for binary reading; OSError for anything
    that is not a regular file."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise OSError(errno.EINVAL, "not a regular file", os.fsdecode(path))
        os.set_blocking(descriptor, True)
        return os.fdopen(descriptor, "rb")
    except BaseException:
        os.close(descriptor)
        raise
