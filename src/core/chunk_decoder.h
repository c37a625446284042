// The chunked pixel encoding: chunks of byte literals and three-byte escapes
// that copy earlier pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kzxpak.h"

// Decodes the dataLength bytes at data into work, size bytes, whatever work
// held before. On KZXPAK_OK every byte of work is written, pixels the data
// does not reach and those of an escape at distance 0 with 0, unless
// dataLength or size is 0: then nothing is read or written. Calls progress
// (context, chunk offset, dataLength) before each chunk. Reads nothing
// outside the data block and writes nothing outside work. KZXPAK_OK,
// KZXPAK_CANCELLED, KZXPAK_KZX_BAD_CHUNK (a bad signature, a chunk header or
// coded byte beyond the data block), KZXPAK_KZX_COPY_BEFORE_START or
// KZXPAK_KZX_COPY_PAST_END (an escape from before the first pixel or past
// the last).
kzxpak_reason DecodeChunks(const uint8_t* data, int32_t dataLength, uint8_t* work, size_t size,
                           kzxpak_progress_fn progress, void* context);
