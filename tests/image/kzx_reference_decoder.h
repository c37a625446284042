// The plain reference decoders that every test of KZX pixels checks against:
// the plug-in's decoders (on generated streams) and the writer's output (by
// round trips). Written straight from the encodings' definitions, one bit and
// one byte at a time, slow and simple on purpose, with the choices this
// plug-in makes where the definitions leave one: a neighbour 0 or -1 pixels
// back is a copy from before the first pixel, 23 one-bits in a count code
// are a code the format does not have, a chunk header or coded byte beyond
// the data block is a bad chunk, an escape at distance 0 gives pixels 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kzxpak.h"

// What a decode saw besides the pixels.
struct ReferenceTrace {
  struct Chunk {
    uint32_t codedLength;  // as the header says
    uint32_t consumed;     // coded bytes the chunk's tokens took
  };
  size_t written = 0;  // pixels decoded when decoding stopped
  std::vector<Chunk> chunks;
  size_t zeroDistanceEscapes = 0;  // escapes that gave pixels no value from the stream
};

// Decode into work, which must come cleared; progress may be null, trace too.
kzxpak_reason ReferenceBitStream(const uint8_t* data, int32_t dataLength, uint8_t* work,
                                 int32_t width, int32_t height, kzxpak_progress_fn progress,
                                 void* context, ReferenceTrace* trace = nullptr);
kzxpak_reason ReferenceChunks(const uint8_t* data, int32_t dataLength, uint8_t* work, size_t size,
                              kzxpak_progress_fn progress, void* context,
                              ReferenceTrace* trace = nullptr);

// A whole file: header, palette and the decoder its encoding field selects.
// result is KZXPAK_KZX_DATA_OUTSIDE, with nothing decoded, when the header,
// palette or data block lies beyond the file.
struct ReferencePicture {
  uint32_t width = 0, height = 0;
  uint16_t encoding = 0;
  std::vector<uint8_t> palette;  // 3 bytes per entry, as stored
  kzxpak_reason result = KZXPAK_KZX_DATA_OUTSIDE;
  std::vector<uint8_t> pixels;  // width x height; pixels not written are 0
  ReferenceTrace trace;
};

ReferencePicture DecodeKzxForReference(const std::vector<uint8_t>& file);
