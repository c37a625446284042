// The chunked pixel encoding: chunks of byte literals and three-byte escapes
// that copy earlier pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"

// Decodes the dataLength bytes at data into work, size bytes, whatever work
// held before. On ResultOk every byte of work is written, pixels the data
// does not reach and those of an escape at distance 0 with 0, unless
// dataLength or size is 0: then nothing is read or written. Calls progress
// (chunk offset, dataLength) before each chunk. Reads nothing outside the
// data block and writes nothing outside work. ResultOk, ResultCancelled or
// ResultBadData (a bad signature, a chunk header or coded byte beyond the
// data block, an escape from before the first pixel or past the last).
ResultCode DecodeChunks(const uint8_t* data, int32_t dataLength, uint8_t* work, size_t size,
                        ProgressCallback progress, intptr_t userData);
