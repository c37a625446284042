// Pelko's side of the KZX format: the four operations the plug-in's exports
// run (the format test of IsSupported and the info, decode and palette
// operations of the picture frame), each a call of the format library on
// the bytes of an InputView. Where the view's end is not known (the host's
// memory) they test with IsReadable the reach the operation needs, and hand
// the library that many bytes; its reasons become the host's result codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"
#include "frame/input_source.h"
#include "core/kzx_layout.h"
#include "image/picture_info.h"


// 1 when the first ten bytes are the KZX magic, else 0. Reads nothing more.
int32_t TestKzxHeader(const uint8_t* header);

// Size and depth from the header: 8 bits per pixel, always. ResultBadData,
// with the record untouched, when the header cannot be read.
ResultCode FillPictureInfo(const InputView& input, PictureInfo* info);

// Copies the palette's 3-byte colours into the first 4 bytes of as many
// colour-table entries, at most entryCapacity; entries beyond it are ignored.
// ResultBadData, nothing written, when the header or palette cannot be read.
ResultCode FillPalette(const InputView& input, uint8_t* colorTable, uint32_t entryCapacity);

// Decodes the pixels into the pixel block of height x stride bytes, bottom
// row at `pixels`, each row `stride` bytes after the one below. `height` is
// the height the block was sized for and must be the header's. The block
// itself is the decoders' work area, so nothing is allocated and no lack of
// memory can fail a sound file here. On ResultOk every byte of the block is
// written: the rows' pixels (0 where the data does not reach) and 0 after
// each row's pixels. On anything else (ResultCancelled, ResultBadData or
// ResultTruncatedData) whatever decoding wrote is 0 again, so that a block
// that came zeroed, as the picture frame allocates it, is all 0.
ResultCode DecodePixels(const InputView& input, uint8_t* pixels, int32_t stride, int32_t height,
                        ProgressCallback progress, intptr_t userData);
