// The WIC bitmap decoder for KZX pictures and its one frame: 8-bit palette
// pixels as the pictures store them, which WIC's own converters turn into
// any other format.
#pragma once

#include <wincodec.h>

// A new decoder with one reference, or null when there is no memory for it.
IWICBitmapDecoder* NewKzxDecoder();
