// Bit-stream decoder: the form of this build (bitstream_decoder_forms.h).
#include "core/bitstream_decoder.h"

#include "core/bitstream_decoder_forms.h"

// Unprotected like the form it takes in (see DecodeBitStreamAs).
__attribute__((no_stack_protector)) kzxpak_reason DecodeBitStream(
    const uint8_t* data, int32_t dataLength, uint8_t* work, int32_t width, int32_t height,
    kzxpak_progress_fn progress, void* context) {
  return DecodeBitStreamAs<RegisterWord>(data, dataLength, work, width, height, progress, context);
}
