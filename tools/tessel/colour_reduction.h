// How `tessel encode` turns any picture into the indexed picture a KZX image
// stores. Shared with the benchmark, so that it measures pictures made exactly
// as users make them.
#pragma once

#include <string>

#include "picture.h"
#include "writers/kzx_writer.h"

// The dithering `tessel encode` applies when it must reduce colours: full.
constexpr float DefaultDither = 1.0f;

// The most colours a picture reduced for the encoding keeps: 255 for the
// chunked encoding, which cannot store index 255; 256 for the bit stream.
unsigned ColourLimit(KzxEncoding encoding);

// A palette picture as it is; a grey or RGB one exactly when it has at most
// maxColours colours, else reduced to maxColours by the colour quantiser with
// the given dithering (0 none to 1 full). *reduced tells whether colours were
// lost. False with a reason when the picture needs the quantiser and this
// build has none, or the quantiser fails.
bool IndexPicture(const Picture& picture, unsigned maxColours, float dither,
                  IndexedPicture* indexed, bool* reduced, std::string* error,
                  const StepProgress& progress = {});
