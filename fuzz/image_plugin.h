// What the fuzz targets of the image plug-in share: its exports as a host
// declares them. Their inputs are copied into a GuardedBuffer, which ends
// right before memory that cannot be read, so that a read past the input
// faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"
#include "image/picture_info.h"
#include "support/guarded_buffer.h"

extern "C" {
int32_t WINAPI IsSupported(LPCSTR filePath, UINT_PTR headerSource);
ResultCode WINAPI GetPictureInfo(LPCSTR source, intptr_t offsetOrSize, uint32_t flag,
                                 PictureInfo* pictureInfo);
ResultCode WINAPI GetPicture(LPCSTR source, intptr_t offsetOrSize, uint32_t flag,
                             HLOCAL* bitmapInfoOut, HLOCAL* bitsOut, ProgressCallback progress,
                             intptr_t userData);
}
