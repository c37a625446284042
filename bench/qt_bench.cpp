// The Qt image plug-in of KZX pictures against Qt's PNG reader, on the same
// pictures (the PNG as tessel convert writes it, libpng's default
// settings): QImageReader(path).read() from files in the page cache. Per
// picture and encoding the megapixels per second of each, medians of 15
// batches timed in the thread's processor time, alternated, and the ratio;
// the geometric means of the ratios per encoding.
//
// With --thumbnail PICTURE.kzx, it prints instead the memory that a
// thumbnail of 160 x 120 of that picture takes (the process's peak resident
// memory over what it held before): asked of the plug-in with
// QImageReader::setScaledSize, and made as Qt makes it for a reader that
// cannot scale, by scaling the whole picture.
//
// Usage: qtN_bench PICTURES_DIR   (NAME.ENCODING.kzx with NAME.ENCODING.png;
//        qtN_bench --thumbnail PICTURE.kzx [scaled|whole]
// the plug-in found through QT_PLUGIN_PATH)
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

namespace {

constexpr int kBatches = 15;
constexpr double kBatchSeconds = 0.02;

double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool Load(const QString& path) {
  QImageReader reader(path);
  QImage image;
  return reader.read(&image);
}

double BatchSeconds(const QString& path, int repeats) {
  const double start = ThreadSeconds();
  for (int i = 0; i < repeats; ++i) Load(path);
  return (ThreadSeconds() - start) / repeats;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A line of /proc/self/status, in KiB.
long StatusKib(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  status.open(QIODevice::ReadOnly);
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field))
      return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ')[0].toLong();
  }
  return -1;
}

// The peak memory of one thumbnail, made one way, in KiB.
int Thumbnail(const QString& path, bool scaled) {
  // Writing 5 to clear_refs starts the peak (VmHWM) afresh.
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) return 1;
  clear.close();
  const long before = StatusKib("VmRSS:");
  QImage thumbnail;
  if (scaled) {
    QImageReader reader(path);
    reader.setScaledSize(QSize(160, 120));
    reader.read(&thumbnail);
  } else {
    thumbnail =
        QImage(path).scaled(QSize(160, 120), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  const QSize size = QImageReader(path).size();
  std::printf("Qt %s, a thumbnail of %d x %d %s: %ld KiB (%d x %d)\n", QT_VERSION_STR, size.width(),
              size.height(),
              scaled ? "asked of the plug-in (setScaledSize)" : "scaled from the whole picture",
              StatusKib("VmHWM:") - before, thumbnail.width(), thumbnail.height());
  return thumbnail.isNull() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc == 4 && qstrcmp(argv[1], "--thumbnail") == 0) {
    return Thumbnail(QString::fromLocal8Bit(argv[2]), qstrcmp(argv[3], "scaled") == 0);
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PICTURES_DIR\n", argv[0]);
    return 2;
  }
  const QDir pictures(QString::fromLocal8Bit(argv[1]));
  std::map<QString, std::vector<double>> ratios;
  std::printf("Qt %s\n%-28s %10s %12s %12s %8s\n", QT_VERSION_STR, "picture", "encoding",
              "KZX MP/s", "PNG MP/s", "ratio");
  for (const QString& name :
       pictures.entryList({QStringLiteral("*.kzx")}, QDir::Files, QDir::Name)) {
    const QString kzx = pictures.filePath(name);
    QString png = kzx;
    png.replace(png.size() - 3, 3, QStringLiteral("png"));
    const QString stem = name.left(name.size() - 4);
    const QString encoding = stem.mid(stem.lastIndexOf('.') + 1);
    const QSize size = QImageReader(kzx).size();
    if (!Load(kzx) || !Load(png)) {
      std::fprintf(stderr, "%s: cannot be read\n", qUtf8Printable(name));
      return 1;
    }
    const double megapixels = size.width() * static_cast<double>(size.height()) / 1e6;
    int repeats[2];
    const QString paths[2] = {kzx, png};
    for (int i = 0; i < 2; ++i) {
      repeats[i] =
          std::max(1, static_cast<int>(kBatchSeconds / std::max(BatchSeconds(paths[i], 1), 1e-6)));
    }
    std::vector<double> times[2];
    for (int batch = 0; batch < kBatches; ++batch) {
      for (int i = 0; i < 2; ++i) times[i].push_back(BatchSeconds(paths[i], repeats[i]));
    }
    const double kzxSpeed = megapixels / Median(times[0]), pngSpeed = megapixels / Median(times[1]);
    ratios[encoding].push_back(kzxSpeed / pngSpeed);
    std::printf("%-28s %10s %12.0f %12.0f %7.2fx\n",
                qUtf8Printable(stem.left(stem.lastIndexOf('.'))), qUtf8Printable(encoding),
                kzxSpeed, pngSpeed, kzxSpeed / pngSpeed);
  }
  std::printf("\n");
  for (const auto& [encoding, values] : ratios) {
    double logs = 0;
    for (double ratio : values) logs += std::log(ratio);
    std::printf(
        "%s: KZX through the plug-in / PNG through Qt, geometric mean of %zu pictures: %.2fx\n",
        qUtf8Printable(encoding), values.size(),
        std::exp(logs / static_cast<double>(values.size())));
  }
  return 0;
}
