// Every form of each KZX decoder that a build can ship, for the tests that
// hold them all to the same answers: this build's own, and the forms chosen
// for the other word sizes (the 32-bit product's among them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kzxpak.h"
#include "core/bitstream_decoder.h"
#include "core/bitstream_decoder_forms.h"
#include "core/chunk_decoder.h"
#include "core/chunk_decoder_forms.h"

typedef kzxpak_reason (*BitStreamDecoder)(const uint8_t* data, int32_t dataLength, uint8_t* work,
                                          int32_t width, int32_t height,
                                          kzxpak_progress_fn progress, void* context);
typedef kzxpak_reason (*ChunkDecoder)(const uint8_t* data, int32_t dataLength, uint8_t* work,
                                      size_t size, kzxpak_progress_fn progress, void* context);

template <typename Decoder>
struct Form {
  const char* name;
  Decoder decode;
};

inline const Form<BitStreamDecoder> kBitStreamForms[] = {
    {"this build's", DecodeBitStream},
    {"32-bit buffer", DecodeBitStreamAs<uint32_t>},
    {"64-bit buffer", DecodeBitStreamAs<uint64_t>},
};

inline const Form<ChunkDecoder> kChunkForms[] = {
    {"this build's", DecodeChunks},
    {"32-bit words", DecodeChunksAs<WordScanner<uint32_t>, uint32_t>},
    {"64-bit words", DecodeChunksAs<WordScanner<uint64_t>, uint64_t>},
#if defined(__SSE2__)
    {"SSE2", DecodeChunksAs<Sse2Scanner, uint64_t>},
#endif
};
