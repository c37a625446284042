// The one definition of every GUID the codec and its client use: ours, and
// those of the imaging interfaces, which no import library of the toolchain
// holds.
#include <initguid.h>

#include <wincodec.h>

#include "codec_ids.h"
