/*
 * Asks the format library why a plug-in failed, but only when the plug-in's result code says the
 * input is bad or truncated. Each public reason function checks the code first and then rereads
 * the input through the library. A picture is read whole and decoded by PictureDataReason. A pack
 * is opened through LibraryPack, whose Read callback seeks and reads the PluginInput's file. An
 * entry is found with Place, which opens the pack and then asks for zero bytes. Suffix turns
 * KZXPAK_OK into an empty string, so when the library finds nothing wrong, nothing is added to the
 * message.
 */
#include "format_reasons.h"

#include <new>
#include <vector>

namespace {

// Only these say the input itself is wrong.
bool AboutTheData(ResultCode code) { return code == ResultBadData || code == ResultTruncatedData; }

std::string Suffix(kzxpak_reason reason) {
  return reason == KZXPAK_OK ? std::string() : ": " + ReasonWords(reason);
}

}  // namespace

std::string ReasonWords(kzxpak_reason reason) {
  return std::string(kzxpak_reason_text(reason)) + " (" + kzxpak_reason_name(reason) + ")";
}

int32_t LibraryPack::Read(void* context, uint64_t offset, void* buffer, size_t length, size_t* got) {
  InputFile& file = static_cast<PluginInput*>(context)->file();
  std::string error;
  return file.Seek(offset, &error) && file.Read(buffer, length, got, &error) ? 0 : 1;
}

kzxpak_reason LibraryPack::Open() {
  // opened_ keeps the first result, so a later Open, or Place after Open, never reads the
  // catalogue again or calls pak_open twice on pack_.
  if (!tried_) {
    tried_ = true;
    const pak_source source = {nullptr, Read, &file_, file_.size()};
    opened_ = pak_open(&source, &pack_);
  }
  return opened_;
}

kzxpak_reason LibraryPack::Place(uint32_t position, pak_entry* entry) {
  kzxpak_reason reason = Open();
  uint32_t index = 0;
  if (reason == KZXPAK_OK) reason = pak_find_position(pack_, position, entry, &index);
  // Reading nothing asks whether the entry's bytes can be read.
  size_t got = 0;
  if (reason == KZXPAK_OK) reason = pak_read(pack_, index, 0, nullptr, 0, &got);
  return reason;
}

kzxpak_reason PictureDataReason(const uint8_t* file, size_t length, uint64_t maxPixels) {
  kzx_header header;
  kzxpak_reason reason = kzx_read_header(file, length, &header);
  if (reason == KZXPAK_OK) reason = kzx_check_pixel_limit(&header, maxPixels);
  size_t size = 0;
  if (reason == KZXPAK_OK) reason = kzx_pixels_size(&header, header.width, &size);
  if (reason != KZXPAK_OK) return reason;
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(size);
  } catch (const std::bad_alloc&) {
    return KZXPAK_NO_MEMORY;
  }
  return kzx_decode(file, length, pixels.data(), pixels.size(), header.width, KZX_ROWS_TOP_DOWN,
                    nullptr, nullptr);
}

std::string PictureReason(ResultCode code, PluginInput& picture) {
  if (!AboutTheData(code)) return "";
  std::vector<uint8_t> file;
  if (!picture.ReadAll(&file)) return "";
  const kzxpak_reason reason = PictureDataReason(file.data(), file.size(), 0);
  // Running out of memory while checking says nothing about the file, so it gives no reason rather
  // than a misleading one.
  return reason == KZXPAK_NO_MEMORY ? "" : Suffix(reason);
}

std::string PackReason(ResultCode code, PluginInput& pack) {
  if (!AboutTheData(code)) return "";
  return Suffix(LibraryPack(pack).Open());
}

std::string EntryReason(ResultCode code, PluginInput& pack, uint32_t position) {
  if (!AboutTheData(code)) return "";
  pak_entry entry;
  return Suffix(LibraryPack(pack).Place(position, &entry));
}
