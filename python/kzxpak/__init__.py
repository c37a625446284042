"""KZX pictures and PAK packs in Python, through the format library that
tessel and the plug-ins are built on (libkzxpak).

    import kzxpak
    picture = kzxpak.read_picture("rocket.kzx")      # width, height, palette, indices
    with kzxpak.PakFile("SAMPLES2.PAK") as pack:     # as zipfile.ZipFile reads
        print(pack.namelist())
        pack.extractall("out")

`import kzxpak.pillow` teaches Pillow to open KZX pictures. Every refusal
is a KzxpakError carrying the library's reason."""
from ._errors import KzxpakError
from ._extract import PakNameWarning
from ._library import core as _core
from ._pak import PakEntryFile, PakFile, PakInfo
from ._picture import (ENCODING_BIT_STREAM, ENCODING_CHUNKS, Picture, get_max_pixels,
                       read_picture, set_max_pixels)

DEFAULT_MAX_PIXELS = 1 << 28
KZX_MAGIC = b".8BitVask\0"
library_version = _core.kzxpak_version().decode("ascii")
__version__ = library_version

__all__ = ["DEFAULT_MAX_PIXELS", "ENCODING_BIT_STREAM", "ENCODING_CHUNKS", "KZX_MAGIC",
           "KzxpakError", "PakEntryFile", "PakFile", "PakInfo", "PakNameWarning", "Picture",
           "get_max_pixels", "library_version", "read_picture", "set_max_pixels"]
