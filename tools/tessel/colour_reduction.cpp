#include "colour_reduction.h"

#ifdef TESSEL_HAVE_PNG
#include "png_io.h"
#endif

unsigned ColourLimit(KzxEncoding encoding) { return encoding == KzxEncoding::Chunked ? 255 : 256; }

bool IndexPicture(const Picture& picture, unsigned maxColours, float dither,
                  IndexedPicture* indexed, bool* reduced, std::string* error) {
  *reduced = false;
  if (IndexExactly(picture, indexed) &&
      (picture.kind == PictureKind::Indexed || indexed->palette.size() <= maxColours)) {
    return true;
  }
  *reduced = true;
#ifdef TESSEL_HAVE_PNG
  return QuantizePicture(picture, maxColours, dither, indexed, error);
#else
  (void)dither;
  *error = "the picture has more than " + std::to_string(maxColours) +
           " colours, and this build has no colour quantiser";
  return false;
#endif
}
