"""The one exception of the package: the library's reason, by its number,
its name and its words."""
from ._library import core


class KzxpakError(OSError):
    """A picture or pack that the format library refuses, or a call it cannot
    carry out. `reason` is the library's number (a kzxpak_reason),
    `reason_name` its name ("KZXPAK_KZX_DATA_ENDS_EARLY") and `reason_text`
    its words ("the picture's data ends early"); `where`, when known, the
    file or entry it concerns."""

    def __init__(self, reason, where=None):
        self.reason = int(reason)
        self.reason_name = core.kzxpak_reason_name(self.reason).decode("ascii", "replace")
        self.reason_text = core.kzxpak_reason_text(self.reason).decode("utf-8", "replace")
        self.where = where
        message = self.reason_text if where is None else "%s: %s" % (where, self.reason_text)
        super().__init__(message)

    def __str__(self):
        return self.args[0]

    def __reduce__(self):
        return (type(self), (self.reason, self.where))


def check(reason, where=None):
    """Raises the reason unless it is KZXPAK_OK."""
    if reason != 0:
        raise KzxpakError(reason, where)
