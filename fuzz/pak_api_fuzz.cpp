// Drives the library's PAK functions on the fuzzer's bytes: the pack opened
// in memory and through a read callback of small, uneven reads, which must
// answer alike, entry for entry and byte for byte. The input ends right
// before a page that cannot be read, and the callback refuses any read
// outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kzxpak.h"
#include "support/guarded_buffer.h"

namespace {

// Entries read of each pack: the rest only repeat the same paths.
constexpr uint32_t kEntriesRead = 64;

struct Source {
  const uint8_t* bytes;
  size_t size;
  size_t largestRead;
};

int32_t ReadSource(void* context, uint64_t offset, void* buffer, size_t length, size_t* got) {
  const Source* source = static_cast<const Source*>(context);
  if (offset > source->size || length > source->size - offset) std::abort();  // past the size
  const size_t n = length < source->largestRead ? length : source->largestRead;
  std::memcpy(buffer, source->bytes + offset, n);
  *got = n;
  return 0;
}

struct Closing {
  pak* pack = nullptr;
  ~Closing() { pak_close(pack); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GuardedBuffer input(data, size);
  const int32_t layout = pak_probe(input.data(), size);
  if (layout < 0 || layout > 2) std::abort();

  Source source = {input.data(), size, size > 0 ? size_t{1} + data[0] % 97 : size_t{1}};
  const pak_source inMemory = {input.data(), nullptr, nullptr, size};
  const pak_source throughCallback = {nullptr, ReadSource, &source, size};
  Closing memory, callback;
  const kzxpak_reason opened = pak_open(&inMemory, &memory.pack);
  if (pak_open(&throughCallback, &callback.pack) != opened) std::abort();
  if (opened != KZXPAK_OK) {
    if (memory.pack != nullptr || callback.pack != nullptr) std::abort();
    if (kzxpak_reason_kind(opened) == KZXPAK_KIND_CALLER) std::abort();
    return 0;
  }
  if (layout == 0) std::abort();  // opened what the probe refused
  const uint32_t count = pak_entry_count(memory.pack);
  if (count == 0 || count != pak_entry_count(callback.pack)) std::abort();

  std::vector<uint8_t> a, b;
  for (uint32_t i = 0; i < count && i < kEntriesRead; ++i) {
    pak_entry entry, other;
    if (pak_entry_at(memory.pack, i, &entry) != KZXPAK_OK) std::abort();
    if (pak_entry_at(callback.pack, i, &other) != KZXPAK_OK) std::abort();
    if (std::memcmp(&entry, &other, sizeof entry) != 0) std::abort();
    if (entry.layout != layout || std::memchr(entry.name, 0, sizeof entry.name) == nullptr) std::abort();

    uint32_t found = count;
    if (pak_find(memory.pack, entry.name, PAK_IGNORE_CASE, nullptr, &found) != KZXPAK_OK || found > i) {
      std::abort();
    }
    const size_t length = entry.size < 4096 ? entry.size : 4096;
    a.assign(length, 1);
    b.assign(length, 2);
    size_t gotA = 0, gotB = 0;
    const kzxpak_reason readA = pak_read(memory.pack, i, 0, a.data(), a.size(), &gotA);
    const kzxpak_reason readB = pak_read(callback.pack, i, 0, b.data(), b.size(), &gotB);
    if (readA != readB || gotA != gotB) std::abort();
    if (readA != KZXPAK_OK) continue;
    if (gotA != length || a != b) std::abort();
    const uint8_t* inPlace = nullptr;
    if (pak_entry_bytes(memory.pack, i, &inPlace) != KZXPAK_OK) std::abort();
    if (std::memcmp(inPlace, a.data(), length) != 0) std::abort();
  }
  return 0;
}
