// The format library's view of a file that tessel opened: the reason behind
// a plug-in's failure, in plain words, and a pack's entries as the library
// places them. tessel loads the plug-ins to show what a viewer gets; where
// one answers only with a result code, the library says why.
#pragma once

#include <cstdint>
#include <string>

#include "kzxpak.h"
#include "plugin_host.h"

// "the picture's data ends early (KZXPAK_KZX_DATA_ENDS_EARLY)": the words
// first, then the reason's name, as the web page says it too.
std::string ReasonWords(kzxpak_reason reason);

// A pack read through the file tessel opened, a piece at a time.
class LibraryPack {
 public:
  explicit LibraryPack(PluginInput& file) : file_(file) {}
  ~LibraryPack() { pak_close(pack_); }
  LibraryPack(const LibraryPack&) = delete;
  LibraryPack& operator=(const LibraryPack&) = delete;

  // Reads the catalogue, the first time only.
  kzxpak_reason Open();
  // The entry listed at `position` and whether its bytes can be read: its
  // offset in the file and size on KZXPAK_OK.
  kzxpak_reason Place(uint32_t position, pak_entry* entry);

 private:
  static int32_t Read(void* context, uint64_t offset, void* buffer, size_t length, size_t* got);

  PluginInput& file_;
  pak* pack_ = nullptr;
  kzxpak_reason opened_ = KZXPAK_OK;
  bool tried_ = false;
};

// What the library finds wrong with the KZX picture in these bytes, decoding
// it whole: KZXPAK_OK when nothing. maxPixels 0: no limit.
kzxpak_reason PictureDataReason(const uint8_t* file, size_t length, uint64_t maxPixels);

// Why a result code of a plug-in's means the input is damaged: the
// library's reason for the picture, the pack or the entry at `position`, as
// ": WORDS", or empty when the code is not about the data or the library
// finds nothing wrong.
std::string PictureReason(ResultCode code, PluginInput& picture);
std::string PackReason(ResultCode code, PluginInput& pack);
std::string EntryReason(ResultCode code, PluginInput& pack, uint32_t position);
