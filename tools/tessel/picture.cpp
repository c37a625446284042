/*
 * Holds the pixel work done on a decoded picture before it becomes an indexed image: reading a
 * pixel's colour, indexing without loss, checking indices against the palette, and cropping or
 * shrinking in place. Samples run row by row, one byte per pixel for indexed and grey and three
 * for RGB, so each offset is a pixel number times BytesPerPixel. Crop and shrink build a new
 * buffer and swap it in only after the copy, so a false return leaves the picture as it was.
 */
#include "picture.h"

#include <algorithm>
#include <array>
#include <unordered_map>

// Pixel i counts across rows, so an RGB pixel's bytes start at 3 * i; an indexed sample is checked
// against the palette before use, and grey repeats its level in all three channels.
bool Picture::ColourAt(size_t i, PaletteColor* colour) const {
  switch (kind) {
    case PictureKind::Indexed:
      if (samples[i] >= palette.size()) return false;
      *colour = palette[samples[i]];
      return true;
    case PictureKind::Grey:
      *colour = {samples[i], samples[i], samples[i]};
      return true;
    case PictureKind::Rgb:
      *colour = {samples[3 * i], samples[3 * i + 1], samples[3 * i + 2]};
      return true;
  }
  return false;
}

bool IndexExactly(const Picture& picture, IndexedPicture* indexed) {
  const size_t count = static_cast<size_t>(picture.width) * picture.height;
  indexed->width = picture.width;
  indexed->height = picture.height;
  indexed->palette.clear();
  // An indexed picture is copied as it stands, palette included, without checking its indices;
  // HighestIndexUsed does that.
  if (picture.kind == PictureKind::Indexed) {
    indexed->pixels = picture.samples;
    indexed->palette = picture.palette;
    return true;
  }

  indexed->pixels.resize(count);
  if (picture.kind == PictureKind::Grey) {
    // A palette of the levels in use, darkest first, rather than a full ramp:
    // fewer entries, and index 255 stays free unless every level occurs.
    std::array<bool, 256> used{};
    for (uint8_t level : picture.samples) used[level] = true;
    std::array<uint8_t, 256> indexOf{};
    for (int level = 0; level < 256; ++level) {
      if (!used[level]) continue;
      indexOf[level] = static_cast<uint8_t>(indexed->palette.size());
      const uint8_t v = static_cast<uint8_t>(level);
      indexed->palette.push_back({v, v, v});
    }
    for (size_t i = 0; i < count; ++i) indexed->pixels[i] = indexOf[picture.samples[i]];
    return true;
  }

  std::unordered_map<uint32_t, uint8_t> indexOf;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* rgb = &picture.samples[3 * i];
    // Packs the three bytes into one key, e.g. (1, 2, 3) gives 0x010203, so each distinct colour
    // gets one entry and the palette lists colours in the order they first appear.
    const uint32_t key = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
    auto found = indexOf.find(key);
    if (found == indexOf.end()) {
      // A new colour when the palette already holds KzxColourCount entries means no exact
      // indexing; pixels and palette are left part-filled.
      if (indexed->palette.size() == KzxColourCount) return false;
      found = indexOf.emplace(key, static_cast<uint8_t>(indexed->palette.size())).first;
      indexed->palette.push_back({rgb[0], rgb[1], rgb[2]});
    }
    indexed->pixels[i] = found->second;
  }
  return true;
}

bool HighestIndexUsed(const IndexedPicture& picture, uint8_t* highest, std::string* error) {
  const size_t count = size_t{picture.width} * picture.height;
  // A pixel count that differs from the samples also stops here, before max_element could run on
  // an empty vector.
  if (picture.width == 0 || picture.height == 0 || picture.pixels.size() != count) {
    *error = "the picture has no pixels";
    return false;
  }
  *highest = *std::max_element(picture.pixels.begin(), picture.pixels.end());
  if (*highest >= picture.palette.size()) {
    *error = "the picture uses colour " + std::to_string(*highest) + ", beyond its palette of " +
             std::to_string(picture.palette.size());
    return false;
  }
  return true;
}

bool CropPicture(Picture* picture, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                 std::string* error) {
  // Adds in 64 bits so x + w cannot wrap round and pass the check, e.g. x = 4294967295 with w = 2.
  if (w == 0 || h == 0 || uint64_t{x} + w > picture->width || uint64_t{y} + h > picture->height) {
    *error = "the crop rectangle " + std::to_string(w) + "x" + std::to_string(h) + "+" +
             std::to_string(x) + "+" + std::to_string(y) + " does not lie inside the " +
             std::to_string(picture->width) + "x" + std::to_string(picture->height) + " picture";
    return false;
  }
  const size_t bpp = picture->BytesPerPixel();
  std::vector<uint8_t> cropped(size_t{w} * h * bpp);
  for (uint32_t row = 0; row < h; ++row) {
    // Start of the row's first kept pixel: with width 10, x = 2, y = 1 and three bytes per pixel,
    // row 0 starts at ((1 + 0) * 10 + 2) * 3 = 36.
    const uint8_t* from = &picture->samples[((size_t{y} + row) * picture->width + x) * bpp];
    std::copy(from, from + size_t{w} * bpp, &cropped[size_t{row} * w * bpp]);
  }
  picture->samples.swap(cropped);
  picture->width = w;
  picture->height = h;
  return true;
}

bool ShrinkPicture(Picture* picture, uint32_t factor, std::string* error) {
  // Zero is refused before anything divides by it; a factor larger than either side would leave no
  // pixels.
  if (factor == 0 || picture->width / factor == 0 || picture->height / factor == 0) {
    *error = "a " + std::to_string(picture->width) + "x" + std::to_string(picture->height) +
             " picture cannot be made " + std::to_string(factor) + " times smaller";
    return false;
  }
  const uint32_t w = picture->width / factor;
  const uint32_t h = picture->height / factor;
  const size_t bpp = picture->BytesPerPixel();
  std::vector<uint8_t> shrunk(size_t{w} * h * bpp);
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t col = 0; col < w; ++col) {
      // Offset of the block's top-left pixel; pixels right of w * factor or below h * factor are
      // never read.
      const size_t first = (size_t{row} * factor * picture->width + size_t{col} * factor) * bpp;
      uint8_t* to = &shrunk[(size_t{row} * w + col) * bpp];
      if (picture->kind == PictureKind::Indexed) {
        *to = picture->samples[first];
        continue;
      }
      for (size_t c = 0; c < bpp; ++c) {
        uint64_t sum = 0;
        for (uint32_t dy = 0; dy < factor; ++dy)
          for (uint32_t dx = 0; dx < factor; ++dx)
            sum += picture->samples[first + (size_t{dy} * picture->width + dx) * bpp + c];
        const uint64_t area = uint64_t{factor} * factor;
        // Adding half the area rounds to nearest: with factor 2 a block summing to 10 gives (10 +
        // 2) / 4 = 3 rather than 2.
        to[c] = static_cast<uint8_t>((sum + area / 2) / area);
      }
    }
  }
  picture->samples.swap(shrunk);
  picture->width = w;
  picture->height = h;
  return true;
}
