// The bit-stream pixel encoding: literals and copy runs from fourteen fixed
// two-dimensional neighbours.
#pragma once

#include <cstdint>

#include "kzxpak.h"

// Decodes the dataLength bytes at data into work, width x height bytes, top
// row first, whatever work held before. On KZXPAK_OK every byte of work is
// written, pixels the data does not reach with 0, unless dataLength or the
// picture is empty: then nothing is read or written. Calls progress (context,
// read position, dataLength) before each group of tokens.
// Reads nothing outside the data block and writes nothing outside work.
// KZXPAK_OK, KZXPAK_CANCELLED, KZXPAK_KZX_COPY_BEFORE_START (a copy from
// before the first pixel, or from a neighbour a narrow picture does not
// have), KZXPAK_KZX_COPY_PAST_END, KZXPAK_KZX_DATA_ENDS_EARLY (the data ends
// inside a code) or KZXPAK_KZX_BAD_CODE (a count code with 23 or more
// one-bits before its zero bit). A host tells the last two apart from the
// copies: both are its truncated data.
kzxpak_reason DecodeBitStream(const uint8_t* data, int32_t dataLength, uint8_t* work, int32_t width,
                              int32_t height, kzxpak_progress_fn progress, void* context);
