#include "stream_bytes.h"

#include <algorithm>
#include <new>

namespace {

// Reads ask for at most this much at once: a stream's Read counts in ULONG,
// and some streams copy through buffers of their own.
constexpr ULONG ReadStep = 1u << 24;

HRESULT SeekTo(IStream* stream, uint64_t position, DWORD origin, uint64_t* reached) {
  LARGE_INTEGER move;
  move.QuadPart = static_cast<LONGLONG>(position);
  ULARGE_INTEGER now;
  now.QuadPart = 0;
  const HRESULT result = stream->Seek(move, origin, &now);
  if (reached != nullptr) *reached = now.QuadPart;
  return result;
}

// Reads until `length` bytes are in or the stream ends; *got says how many.
HRESULT ReadFully(IStream* stream, uint8_t* bytes, size_t length, size_t* got) {
  *got = 0;
  while (*got < length) {
    const ULONG ask = static_cast<ULONG>(std::min<size_t>(length - *got, ReadStep));
    ULONG read = 0;
    const HRESULT result = stream->Read(bytes + *got, ask, &read);
    if (FAILED(result)) return result;
    if (read > ask) return E_UNEXPECTED;  // a stream that claims more than it was given room for
    *got += read;
    if (read == 0) break;
  }
  return S_OK;
}

}  // namespace

HRESULT ReadStreamFromStart(IStream* stream, uint64_t limit, StreamBytes* out) {
  uint64_t size = 0;
  HRESULT result = SeekTo(stream, 0, STREAM_SEEK_END, &size);
  if (FAILED(result)) return result;
  result = SeekTo(stream, 0, STREAM_SEEK_SET, nullptr);
  if (FAILED(result)) return result;

  const uint64_t wanted = std::min(size, limit);
  if (wanted > SIZE_MAX) return E_OUTOFMEMORY;
  // One byte more than nothing, so that an empty stream still has an address.
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[std::max<uint64_t>(wanted, 1)]);
  if (!bytes) return E_OUTOFMEMORY;
  size_t got = 0;
  result = ReadFully(stream, bytes.get(), static_cast<size_t>(wanted), &got);
  if (FAILED(result)) return result;
  out->bytes = std::move(bytes);
  out->length = got;
  return S_OK;
}

HRESULT PeekStreamStart(IStream* stream, void* bytes, ULONG length, ULONG* got) {
  *got = 0;
  uint64_t before = 0;
  HRESULT result = SeekTo(stream, 0, STREAM_SEEK_CUR, &before);
  if (FAILED(result)) return result;
  result = SeekTo(stream, 0, STREAM_SEEK_SET, nullptr);
  size_t read = 0;
  if (SUCCEEDED(result)) result = ReadFully(stream, static_cast<uint8_t*>(bytes), length, &read);
  // Put the stream back even when the read failed: the caller goes on with it.
  const HRESULT restored = SeekTo(stream, before, STREAM_SEEK_SET, nullptr);
  if (FAILED(result)) return result;
  if (FAILED(restored)) return restored;
  *got = static_cast<ULONG>(read);
  return S_OK;
}
