// Chunked decoder: the form of this build (chunk_decoder_forms.h).
#include "image/chunk_decoder.h"

#include "image/chunk_decoder_forms.h"

// The one entry point of the chunked decoding; the template arguments choose the form this build
// uses.
ResultCode DecodeChunks(const uint8_t* data, int32_t dataLength, uint8_t* work, size_t size,
                        ProgressCallback progress, intptr_t userData) {
  // Every argument is passed through unchanged.
  return DecodeChunksAs<NativeChunkScanner, RegisterWord>(data, dataLength, work, size, progress,
                                                          userData);
}
