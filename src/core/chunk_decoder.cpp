// Chunked decoder: the form of this build (chunk_decoder_forms.h).
#include "core/chunk_decoder.h"

#include "core/chunk_decoder_forms.h"

kzxpak_reason DecodeChunks(const uint8_t* data, int32_t dataLength, uint8_t* work, size_t size,
                           kzxpak_progress_fn progress, void* context) {
  // NativeChunkScanner is Sse2Scanner where SSE2 is enabled, Simd128Scanner under WebAssembly
  // SIMD128, and otherwise WordScanner<RegisterWord>; RegisterWord also sizes each escape copy.
  return DecodeChunksAs<NativeChunkScanner, RegisterWord>(data, dataLength, work, size, progress,
                                                          context);
}
