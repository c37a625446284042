// KZX pictures through QImageReader, as every Qt program reads them, with
// the plug-in found where Qt looks (QT_PLUGIN_PATH): the pixels must be the
// viewer plug-in's, a smaller size asked for must come out close to Qt's own
// scaling of the whole picture, and a damaged file must fail with the
// library's reason in the plug-in's log.
//
// Usage: qt_read_test PICTURES_DIR [DAMAGED_DIR]
// PICTURES_DIR holds NAME.kzx with NAME.png, tessel convert's PNG of it;
// DAMAGED_DIR holds NAME.kzx with NAME.txt, the words of the reason it must
// be refused for. Prints "ok: ..." or "FAIL: ..." for each case, and exits
// 1 after any failure.
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <cstdio>
#include <cstdlib>

namespace {

int failures = 0;
QStringList pluginLog;

void Report(bool ok, const QString& what, const QString& why = QString()) {
  if (ok) {
    std::printf("ok: %s\n", qUtf8Printable(what));
  } else {
    std::printf("FAIL: %s: %s\n", qUtf8Printable(what), qUtf8Printable(why));
    ++failures;
  }
  std::fflush(stdout);
}

void KeepPluginLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (context.category != nullptr && qstrcmp(context.category, "kzx.imageformat") == 0) {
    pluginLog.append(message);
  } else if (type != QtDebugMsg) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(message));
  }
}

// Why two pictures differ, or nothing: the same size, format, indices and
// colours.
QString Difference(const QImage& got, const QImage& expected) {
  if (got.size() != expected.size()) {
    return QStringLiteral("%1 x %2, expected %3 x %4")
        .arg(got.width())
        .arg(got.height())
        .arg(expected.width())
        .arg(expected.height());
  }
  if (got.format() != QImage::Format_Indexed8) {
    return QStringLiteral("format %1, expected Format_Indexed8").arg(got.format());
  }
  if (got.hasAlphaChannel()) return QStringLiteral("the picture has an alpha channel");
  for (int y = 0; y < got.height(); ++y) {
    for (int x = 0; x < got.width(); ++x) {
      if (got.pixel(x, y) != expected.pixel(x, y) ||
          (expected.format() == QImage::Format_Indexed8 &&
           got.pixelIndex(x, y) != expected.pixelIndex(x, y))) {
        return QStringLiteral("pixel (%1, %2) is %3 (index %4), expected %5")
            .arg(x)
            .arg(y)
            .arg(got.pixel(x, y), 8, 16)
            .arg(got.pixelIndex(x, y))
            .arg(expected.pixel(x, y), 8, 16);
      }
    }
  }
  return QString();
}

// The mean difference of two pictures' channels, 0 to 255.
double MeanDifference(const QImage& a, const QImage& b) {
  const QImage first = a.convertToFormat(QImage::Format_RGB32);
  const QImage second = b.convertToFormat(QImage::Format_RGB32);
  double total = 0;
  for (int y = 0; y < first.height(); ++y) {
    for (int x = 0; x < first.width(); ++x) {
      const QRgb p = first.pixel(x, y), q = second.pixel(x, y);
      total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
               std::abs(qBlue(p) - qBlue(q));
    }
  }
  return total / (3.0 * first.width() * first.height());
}

void CheckPictures(const QDir& pictures) {
  const QStringList names = pictures.entryList({QStringLiteral("*.kzx")}, QDir::Files, QDir::Name);
  Report(!names.isEmpty(), QStringLiteral("pictures"),
         QStringLiteral("none in ") + pictures.path());
  for (const QString& name : names) {
    const QString path = pictures.filePath(name);
    QString png = path;
    png.replace(png.size() - 3, 3, QStringLiteral("png"));
    const QImage expected(png, "png");
    if (expected.isNull()) {
      Report(false, name, QStringLiteral("its PNG cannot be read"));
      continue;
    }
    // By its name, as a viewer opens a file.
    QImageReader byName(path);
    const QByteArray format = byName.format();
    QImage got;
    const bool read = byName.read(&got);
    Report(
        read && format == "kzx" && Difference(got, expected).isEmpty(),
        name + QStringLiteral(" by its file"),
        read ? Difference(got, expected) + QStringLiteral(" format ") + QString::fromLatin1(format)
             : byName.errorString());

    // By its bytes alone, as a thumbnailer hands over a stream.
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QByteArray bytes = file.readAll();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader byContent(&buffer);
    const bool found = byContent.canRead() && byContent.format() == "kzx";
    const bool readByContent = found && byContent.read(&got);
    Report(readByContent && Difference(got, expected).isEmpty(),
           name + QStringLiteral(" by its content"),
           found ? (readByContent ? Difference(got, expected) : byContent.errorString())
                 : QStringLiteral("not recognised: format %1")
                       .arg(QString::fromLatin1(byContent.format())));
  }
}

// A smaller size asked for: that size, and within a small mean difference
// of Qt's own smooth scaling of the whole picture in 32-bit colour, which
// QImageReader of Qt 5 does for a handler that cannot scale (both average
// areas; ours counts whole pixels, Qt's weighs the ones cut by an edge).
// Channels swapped or rows misplaced differ by 15 and more.
void CheckScaled(const QDir& pictures) {
  for (const QString& name :
       {QStringLiteral("chelsea.kzx"), QStringLiteral("coffee.kzx"), QStringLiteral("astro.kzx")}) {
    const QString path = pictures.filePath(name);
    if (!QFile::exists(path)) {
      Report(false, name + QStringLiteral(" shrunk"), QStringLiteral("missing"));
      continue;
    }
    const QImage whole = QImage(path).convertToFormat(QImage::Format_RGB32);
    for (const QSize size : {whole.size() / 4, QSize(whole.width() / 3, whole.height() / 2),
                             QSize(1, 1), whole.size() * 2}) {
      QImageReader reader(path);
      reader.setScaledSize(size);
      QImage got;
      const QString what =
          QStringLiteral("%1 at %2 x %3").arg(name).arg(size.width()).arg(size.height());
      if (!reader.read(&got)) {
        Report(false, what, reader.errorString());
        continue;
      }
      const QImage qts = whole.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      const double difference = got.size() == size ? MeanDifference(got, qts) : 255;
      Report(got.size() == size && difference < 6.0, what,
             QStringLiteral("%1 x %2, mean difference from Qt's scaling %3")
                 .arg(got.width())
                 .arg(got.height())
                 .arg(difference));
    }
  }
}

void CheckDamaged(const QDir& damaged) {
  const QStringList names = damaged.entryList({QStringLiteral("*.kzx")}, QDir::Files, QDir::Name);
  Report(!names.isEmpty(), QStringLiteral("damaged files"),
         QStringLiteral("none in ") + damaged.path());
  for (const QString& name : names) {
    QString reasonFile = damaged.filePath(name);
    reasonFile.replace(reasonFile.size() - 3, 3, QStringLiteral("txt"));
    QFile reasons(reasonFile);
    reasons.open(QIODevice::ReadOnly);
    const QString expected = QString::fromUtf8(reasons.readAll()).trimmed();
    pluginLog.clear();
    QImageReader reader(damaged.filePath(name));
    QImage got;
    const bool read = reader.read(&got);
    const QString logged = pluginLog.join(QStringLiteral(" | "));
    Report(!read && logged.contains(expected) && !reader.errorString().isEmpty(),
           name + QStringLiteral(" is refused with its reason"),
           read ? QStringLiteral("it was read")
                : QStringLiteral("logged \"%1\", expected \"%2\"; errorString \"%3\"")
                      .arg(logged, expected, reader.errorString()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(KeepPluginLog);
  QGuiApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PICTURES_DIR [DAMAGED_DIR]\n", argv[0]);
    return 2;
  }
  Report(QImageReader::supportedImageFormats().contains("kzx") &&
             QImageReader::supportedMimeTypes().contains("image/x-kzx"),
         QStringLiteral("Qt %1 finds the plug-in (format kzx, image/x-kzx)").arg(QT_VERSION_STR),
         QStringLiteral("formats: ") +
             QString::fromLatin1(QImageReader::supportedImageFormats().join(' ')));
  const QDir pictures(QString::fromLocal8Bit(argv[1]));
  CheckPictures(pictures);
  CheckScaled(pictures);
  if (argc > 2) CheckDamaged(QDir(QString::fromLocal8Bit(argv[2])));
  return failures == 0 ? 0 : 1;
}
