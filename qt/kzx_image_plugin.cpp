// The Qt image plug-in of KZX pictures: every program that reads pictures
// through QImageReader (KDE's viewers, and its file manager's thumbnails)
// opens them through the format library. One source for Qt 5 and Qt 6.
//
// A picture's copies reach back anywhere in it, so the whole data block is
// read before any pixel; bytes after it are never read. The picture comes
// out as Format_Indexed8 with the file's colours in a table of 256 (an
// index past the file's palette is black, as the viewer's plug-in shows
// it). A reader that asks for a smaller size gets it averaged straight from
// the indices into a picture of that size, without the full-size picture
// and its 32-bit copy that Qt's own scaling would make first.
//
// QImageReader gives every failed read the same errorString(), "Unable to
// read image data", and offers a handler no way to say more; the library's
// reason goes to the log, in the category "kzx.imageformat".
#include <QtCore/QFile>
#include <QtCore/QIODevice>
#include <QtCore/QLoggingCategory>
#include <QtCore/QVariant>
#include <QtGui/QImage>
#include <QtGui/QImageIOHandler>
#include <QtGui/QImageIOPlugin>

#include <cstring>
#include <mutex>
#include <vector>

#include "kzxpak.h"

namespace {

Q_LOGGING_CATEGORY(kzxLog, "kzx.imageformat", QtWarningMsg)

// Pieces in which the picture's bytes are read, so that a file that claims
// more data than it has costs no more than it has.
constexpr qint64 kReadPiece = qint64{1} << 20;
constexpr int kHeaderSize = 26;
constexpr int kColourTableSize = 256;

bool StartsWithMagic(QIODevice* device) {
  const QByteArray start = device->peek(KZX_PROBE_LENGTH);
  return kzx_probe(start.constData(), static_cast<size_t>(start.size())) == 1;
}

class KzxHandler : public QImageIOHandler {
 public:
  bool canRead() const override {
    if (device() == nullptr || !StartsWithMagic(device())) return false;
    setFormat("kzx");
    return true;
  }

  bool read(QImage* image) override;

  bool supportsOption(ImageOption option) const override {
    return option == Size || option == ImageFormat || option == ScaledSize;
  }

  QVariant option(ImageOption option) const override {
    if (option == ImageFormat) return QImage::Format_Indexed8;
    if (option == ScaledSize) return scaledSize_;
    if (option != Size || device() == nullptr) return QVariant();
    const QByteArray start = device()->peek(kHeaderSize);
    kzx_header header;
    const kzxpak_reason reason =
        kzx_read_header(start.constData(), static_cast<size_t>(start.size()), &header);
    if (reason == KZXPAK_KZX_NOT_KZX || reason == KZXPAK_KZX_HEADER_CUT) return QVariant();
    return QSize(static_cast<int>(header.width), static_cast<int>(header.height));
  }

  void setOption(ImageOption option, const QVariant& value) override {
    if (option == ScaledSize) scaledSize_ = value.toSize();
  }

 private:
  bool Refuse(kzxpak_reason reason) const;
  bool Refuse(const char* why) const;
  bool ReadPictureBytes(std::vector<uint8_t>* bytes, kzx_header* header) const;
  bool AllocateImage(QSize size, QImage::Format format, QImage* image) const;

  QSize scaledSize_;
};

// The file's name for the log, where the device is a file.
QString DeviceName(QIODevice* device) {
  const QFile* file = qobject_cast<const QFile*>(device);
  return file != nullptr ? file->fileName() : QStringLiteral("a KZX picture");
}

bool KzxHandler::Refuse(kzxpak_reason reason) const {
  qCWarning(kzxLog, "%s: %s (%s)", qUtf8Printable(DeviceName(device())), kzxpak_reason_text(reason),
            kzxpak_reason_name(reason));
  return false;
}

bool KzxHandler::Refuse(const char* why) const {
  qCWarning(kzxLog, "%s: %s", qUtf8Printable(DeviceName(device())), why);
  return false;
}

// The bytes of the picture being read. A file's bytes go into the buffer
// that the last picture's were read into, kept up to kKeptLimit bytes for
// the next: a fresh buffer of a megabyte costs more in page faults than
// decoding the picture in it does, since the C library gives large blocks
// back to the system as they are freed. One reader at a time has the kept
// buffer; another, on another thread meanwhile, reads into its own.
class PictureBytes {
 public:
  PictureBytes() : kept_(keptLock_.try_lock()) {}
  ~PictureBytes() {
    if (!kept_) return;
    if (kept_bytes_.capacity() > kKeptLimit) std::vector<uint8_t>().swap(kept_bytes_);
    keptLock_.unlock();
  }
  PictureBytes(const PictureBytes&) = delete;
  PictureBytes& operator=(const PictureBytes&) = delete;

  std::vector<uint8_t>& bytes() { return kept_ ? kept_bytes_ : own_; }

 private:
  static constexpr size_t kKeptLimit = size_t{16} << 20;
  static std::mutex keptLock_;
  static std::vector<uint8_t> kept_bytes_;
  const bool kept_;
  std::vector<uint8_t> own_;
};
std::mutex PictureBytes::keptLock_;
std::vector<uint8_t> PictureBytes::kept_bytes_;

// Reads up to `length` bytes of the device onto the end of `bytes`; false
// when memory runs out.
bool Append(QIODevice* source, qint64 length, std::vector<uint8_t>* bytes) {
  const size_t start = bytes->size();
  try {
    bytes->resize(start + static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return false;
  }
  qint64 filled = 0;
  while (filled < length) {
    const qint64 got =
        source->read(reinterpret_cast<char*>(bytes->data() + start + filled), length - filled);
    if (got <= 0) break;
    filled += got;
  }
  bytes->resize(start + static_cast<size_t>(filled));
  return true;
}

// The picture's bytes, up to its data block's end, and its header, checked
// as the library checks a whole file, with the pixel limit the programs
// apply. The header comes first, so that a picture that is refused for its
// size costs no more than its header. From a device whose size is known
// the rest is read in one go (no more than the device holds); from a
// stream, a piece at a time, so that one that claims more data than it has
// costs no more than it has.
bool KzxHandler::ReadPictureBytes(std::vector<uint8_t>* bytes, kzx_header* header) const {
  QIODevice* source = device();
  bytes->clear();
  if (!Append(source, kHeaderSize, bytes)) return Refuse(KZXPAK_NO_MEMORY);
  kzxpak_reason reason = kzx_read_header(bytes->data(), bytes->size(), header);
  if (reason == KZXPAK_KZX_NOT_KZX || reason == KZXPAK_KZX_HEADER_CUT) return Refuse(reason);
  reason = kzx_check_pixel_limit(header, KZX_DEFAULT_MAX_PIXELS);
  if (reason != KZXPAK_OK) return Refuse(reason);
  const qint64 end = static_cast<qint64>(header->data_offset + header->data_length);
  const auto size = [bytes]() { return static_cast<qint64>(bytes->size()); };
  if (!source->isSequential()) {
    const qint64 length = qMin(end - size(), source->size() - source->pos());
    if (length > 0 && !Append(source, length, bytes)) return Refuse(KZXPAK_NO_MEMORY);
  } else {
    for (qint64 before = -1; size() < end && size() > before;) {
      before = size();
      if (!Append(source, qMin(kReadPiece, end - before), bytes)) return Refuse(KZXPAK_NO_MEMORY);
    }
  }
  reason = kzx_read_header(bytes->data(), bytes->size(), header);
  return reason == KZXPAK_OK || Refuse(reason);
}

bool KzxHandler::AllocateImage(QSize size, QImage::Format format, QImage* image) const {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  // Within the reader's allocation limit too.
  if (!QImageIOHandler::allocateImage(size, format, image)) {
    return Refuse("the picture is larger than the reader's allocation limit, or memory ran out");
  }
#else
  *image = QImage(size, format);
#endif
  return !image->isNull() || Refuse(kzxpak_reason_text(KZXPAK_NO_MEMORY));
}

// The mean colour of the source pixels that fall in each pixel of `out`,
// which is no larger than the picture either way: source column x falls in
// column x * outWidth / width, and rows likewise, so every source pixel
// counts once and every output pixel gets at least one.
void ShrinkInto(const std::vector<uint8_t>& indices, int width, int height,
                const QVector<QRgb>& colours, QImage* out) {
  const int outWidth = out->width(), outHeight = out->height();
  std::vector<int> columnOf(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    columnOf[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * outWidth / width);
  }
  std::vector<uint64_t> sums(3 * static_cast<size_t>(outWidth));
  std::vector<uint64_t> counts(static_cast<size_t>(outWidth));
  int y = 0;
  for (int outY = 0; outY < outHeight; ++outY) {
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(counts.begin(), counts.end(), 0);
    for (; y < height && int64_t{y} * outHeight / height == outY; ++y) {
      const uint8_t* row = indices.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
      for (int x = 0; x < width; ++x) {
        const QRgb colour = colours[row[x]];
        const size_t column = static_cast<size_t>(columnOf[static_cast<size_t>(x)]);
        sums[3 * column] += static_cast<uint64_t>(qRed(colour));
        sums[3 * column + 1] += static_cast<uint64_t>(qGreen(colour));
        sums[3 * column + 2] += static_cast<uint64_t>(qBlue(colour));
        ++counts[column];
      }
    }
    QRgb* line = reinterpret_cast<QRgb*>(out->scanLine(outY));
    for (size_t column = 0; column < static_cast<size_t>(outWidth); ++column) {
      const uint64_t n = counts[column], half = n / 2;
      line[column] = qRgb(static_cast<int>((sums[3 * column] + half) / n),
                          static_cast<int>((sums[3 * column + 1] + half) / n),
                          static_cast<int>((sums[3 * column + 2] + half) / n));
    }
  }
}

bool KzxHandler::read(QImage* image) {
  PictureBytes fileBytes;
  std::vector<uint8_t>& bytes = fileBytes.bytes();
  kzx_header header;
  if (!ReadPictureBytes(&bytes, &header)) return false;
  const uint8_t* file = bytes.data();
  const size_t length = bytes.size();
  if (header.width == 0 || header.height == 0) {
    return Refuse("the picture has no pixels, and an image of none cannot be shown");
  }
  kzx_colour palette[kColourTableSize];
  std::memset(palette, 0, sizeof palette);
  kzxpak_reason reason = kzx_read_palette(file, length, palette, kColourTableSize, nullptr);
  if (reason != KZXPAK_OK) return Refuse(reason);
  QVector<QRgb> colours(kColourTableSize);
  for (int i = 0; i < kColourTableSize; ++i) {
    colours[i] = qRgb(palette[i].red, palette[i].green, palette[i].blue);
  }

  const QSize full(static_cast<int>(header.width), static_cast<int>(header.height));
  const QSize wanted = scaledSize_.isValid() && !scaledSize_.isEmpty() ? scaledSize_ : full;
  const bool shrink =
      wanted != full && wanted.width() <= full.width() && wanted.height() <= full.height();
  if (!shrink) {
    // The indices straight into the image's own rows.
    QImage picture;
    if (!AllocateImage(full, QImage::Format_Indexed8, &picture)) return false;
    reason = kzx_decode(file, length, picture.bits(), static_cast<size_t>(picture.sizeInBytes()),
                        static_cast<size_t>(picture.bytesPerLine()), KZX_ROWS_TOP_DOWN, nullptr,
                        nullptr);
    if (reason != KZXPAK_OK) return Refuse(reason);
    picture.setColorTable(colours);
    // A larger size is no saving: scaled as Qt itself scales.
    *image = wanted == full
                 ? picture
                 : picture.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return true;
  }
  size_t size = 0;
  reason = kzx_pixels_size(&header, header.width, &size);
  if (reason != KZXPAK_OK) return Refuse(reason);
  std::vector<uint8_t> indices;
  try {
    indices.resize(size);
  } catch (const std::bad_alloc&) {
    return Refuse(KZXPAK_NO_MEMORY);
  }
  reason = kzx_decode(file, length, indices.data(), size, header.width, KZX_ROWS_TOP_DOWN, nullptr,
                      nullptr);
  if (reason != KZXPAK_OK) return Refuse(reason);
  QImage shrunk;
  if (!AllocateImage(wanted, QImage::Format_RGB32, &shrunk)) return false;
  ShrinkInto(indices, full.width(), full.height(), colours, &shrunk);
  *image = shrunk;
  return true;
}

}  // namespace

class KzxImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "kzx.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (format == "kzx") return CanRead;
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
    return device->isReadable() && StartsWithMagic(device) ? CanRead : Capabilities();
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    QImageIOHandler* handler = new KzxHandler;
    handler->setDevice(device);
    handler->setFormat(format);
    return handler;
  }
};

#include "kzx_image_plugin.moc"
