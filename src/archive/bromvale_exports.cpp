// The exports of the archive plug-in: thin shells that hand the pack
// operations to the frames.
#include "archive/entry_listing.h"
#include "archive/extraction.h"
#include "archive/pack_catalogue.h"
#include "archive/pack_operations.h"
#include "frame/export_api.h"
#include "frame/input_source.h"
#include "frame/plugin_identity.h"

namespace {

// The plug-in's identity, which GetPluginInfo copies out one entry at a time by index: its kind,
// its description, then the file pattern "*.PAK" and "PAK".
const PluginInfoTable kBromvaleInfo = {ArchivePluginKind, "Bromvale - Tessel extract library ver0.01", "*.PAK",
                                       "PAK"};

}  // namespace

PLUGIN_EXPORT int32_t WINAPI GetPluginInfo(int32_t infoIndex, LPSTR buffer, int32_t bufferLength) {
  return CopyPluginInfo(kBromvaleInfo, infoIndex, buffer, bufferLength);
}

// The path is ignored: the answer rests only on the first PackProbeLength header bytes that the
// host hands over, tested by TestPackHeader.
PLUGIN_EXPORT int32_t WINAPI IsSupported(LPCSTR /*filePath*/, UINT_PTR headerSource) {
  return HeaderProbe(headerSource, TestPackHeader, PackProbeLength);
}

PLUGIN_EXPORT ResultCode WINAPI GetArchiveInfo(LPCSTR source, intptr_t offsetOrSize, uint32_t flag,
                                               HLOCAL* entryListOut) {
  // ListPack fills one record per pack entry; of a file input, only the part that PackListingReach
  // covers is mapped.
  return ListArchiveEntries(source, offsetOrSize, flag, entryListOut, ListPack, PackListingReach());
}

PLUGIN_EXPORT ResultCode WINAPI GetFileInfo(LPCSTR source, intptr_t offsetOrSize, LPCSTR entryName,
                                            uint32_t flag, ArchiveEntryInfo* entryInfo) {
  // The first entry in ListPack's order whose name matches entryName is written into entryInfo.
  return FindArchiveEntry(source, offsetOrSize, entryName, flag, entryInfo, ListPack,
                          PackListingReach());
}

PLUGIN_EXPORT ResultCode WINAPI GetFile(LPCSTR source, intptr_t offsetOrSize, LPSTR destination,
                                        uint32_t flag, ProgressCallback progress, intptr_t userData) {
  // The pack's locator finds the entry within PackLocatorReach, and CopyPackEntry writes its bytes
  // out.
  return ExtractionFrame(source, offsetOrSize, destination, flag, progress, userData,
                         LocatePackEntryForExtraction, PackLocatorReach(), CopyPackEntry);
}
