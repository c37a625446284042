// A picture's bytes from the IStream that WIC hands the decoder.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct StreamBytes {
  std::unique_ptr<uint8_t[]> bytes;
  size_t length = 0;
};

// The stream from its first byte, at most `limit` bytes of it: a stream
// shorter than its size said gives what it held. E_OUTOFMEMORY when the
// bytes cannot be held; the stream's failure when a read or seek fails.
HRESULT ReadStreamFromStart(IStream* stream, uint64_t limit, StreamBytes* out);

// Up to `length` bytes from the stream's first byte into `bytes`, and how
// many there were; the stream's position afterwards is what it was before.
HRESULT PeekStreamStart(IStream* stream, void* bytes, ULONG length, ULONG* got);
