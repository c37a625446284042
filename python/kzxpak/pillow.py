"""KZX pictures in Pillow: importing this module registers the format, so
that Image.open() reads a .kzx file, or any file or file object that starts
with the KZX magic (a pack's entry included), as a "P" image with the
file's palette (256 colours; an index past the file's palette is black).

The header is read at open, and refused there, with the library's reason,
when it is damaged or the picture has more pixels than
kzxpak.get_max_pixels(); the pixels are decoded at load(). verify() decodes
the picture and discards it, since the format carries no checksum."""
from PIL import Image, ImageFile, ImagePalette

from . import _library as lib
from . import _picture

FORMAT = "KZX"
MIME_TYPE = "image/x-kzx"
_MAGIC = b".8BitVask\0"


def _accept(prefix):
    return prefix[:len(_MAGIC)] == _MAGIC


def _where(image):
    name = getattr(image, "filename", None)
    return name if isinstance(name, str) and name else None


class KzxImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "KZX palette picture"

    def _open(self):
        where = _where(self)
        head, header = _picture.read_head(self.fp, None, where)
        palette = _picture.palette_of(head, where)
        # Pillow 10 made mode a property over _mode.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = "P"
        else:
            self.mode = "P"
        self._size = (header.width, header.height)
        colours = bytearray(3 * _picture.PALETTE_CAPACITY)
        for index, colour in enumerate(palette):
            colours[3 * index:3 * index + 3] = bytes(colour)
        self.palette = ImagePalette.raw("RGB", bytes(colours))
        self.info["encoding"] = header.encoding
        # Loaded by load() below, whole: no pixel can be had before the
        # whole data block is there.
        self.tile = [(FORMAT, (0, 0) + self.size, 0, None)]

    def load(self):
        # The indices are decoded into a buffer that becomes the image's
        # memory as it is: no copy. Pillow copies it only if the image is
        # written to.
        if self.tile:
            indices = _decode(self.fp, _where(self))
            self.im = Image.frombuffer("P", self.size, indices, "raw", "P", 0, 1).im
            self.readonly = 1
            self.tile = []
            if self._exclusive_fp and self._close_exclusive_fp_after_loading:
                self.fp.close()
                self.fp = None
        return Image.Image.load(self)

    def verify(self):
        self.fp.seek(0)
        _decode(self.fp, _where(self))
        super().verify()


def _decode(stream, where):
    """The picture's indices, read from the stream's start."""
    stream.seek(0)
    buffer, header = _picture.read_head(stream, None, where)
    buffer = _picture.read_rest(stream, buffer, header, where)
    return _picture.decode_indices(buffer, header, where)


Image.register_open(FORMAT, KzxImageFile, _accept)
Image.register_extension(FORMAT, ".kzx")
Image.register_mime(FORMAT, MIME_TYPE)
