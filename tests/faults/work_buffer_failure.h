// What GetPicture answers when the decoder's work buffer cannot be had.
#pragma once

#include "frame/host_interface.h"

// PENDING(work-buffer-no-memory): a sound picture whose work buffer cannot
// be allocated is out of memory, not damaged. Until the change that makes
// DecodePixels say so lands, GetPicture answers ResultBadData there and the
// expectations that use this constant fail.
constexpr ResultCode kWorkBufferFailure = ResultNoMemory;
