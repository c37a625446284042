// The decoders' progress calls, in the library's own terms: a host's
// callback is adapted to this at its frame, so the decoders know no host.
#pragma once

#include <cstdint>

#include "kzxpak.h"

// The one place a decoder calls progress. A null callback is never called
// and counts as an answer of 0. True when the caller asked to stop.
inline bool ProgressAsksToStop(kzxpak_progress_fn progress, void* context, int32_t done,
                               int32_t total) {
  return progress != nullptr && progress(context, done, total) != 0;
}
