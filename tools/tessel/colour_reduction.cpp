/*
 * Chooses between exact indexing and colour quantisation to make the indexed picture that a KZX
 * encoding can store, and gives each encoding's colour limit.
 */
#include "colour_reduction.h"

#ifdef TESSEL_HAVE_PNG
#include "png_io.h"
#endif

// The chunked encoding cannot store the index that starts its escapes.
unsigned ColourLimit(KzxEncoding encoding) {
  return encoding == KzxEncoding::Chunked ? KzxColourCount - 1 : KzxColourCount;
}

bool IndexPicture(const Picture& picture, unsigned maxColours, float dither,
                  IndexedPicture* indexed, bool* reduced, std::string* error,
                  const StepProgress& progress) {
  *reduced = false;
  // A palette picture is kept whenever IndexExactly succeeds, whatever its palette size. Any other
  // kind is kept only within maxColours; otherwise the quantiser runs.
  if (IndexExactly(picture, indexed) &&
      (picture.kind == PictureKind::Indexed || indexed->palette.size() <= maxColours)) {
    return true;
  }
  *reduced = true;
#ifdef TESSEL_HAVE_QUANTIZER
  return QuantizePicture(picture, maxColours, dither, indexed, error, progress);
#else
  (void)dither;
  (void)progress;
  *error = "the picture has more than " + std::to_string(maxColours) +
           " colours, and this build cannot reduce colours; make it a palette picture of at "
           "most " + std::to_string(maxColours) + " colours first";
  return false;
#endif
}
