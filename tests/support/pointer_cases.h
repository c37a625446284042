// Every pointer argument of every export of both plug-ins, made unusable one
// at a time, with the answer the export gives for it. The native tests check
// the answers; the host checks run the same cases through the 32-bit DLLs
// and compare what they answer with the native record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_api.h"
#include "support/guarded_buffer.h"

// Pointers that a host may get wrong: a small number where an address
// belongs, an address whose page cannot be read or written (as a freed block
// would be), and one whose first byte is usable but the next is not (a
// string without its zero byte, a record too short), which no call of ours
// may read past.
class UnusablePointers {
 public:
  struct Pointer {
    const char* what;
    void* address;
    bool firstByteUsable;
    bool smallNumber;  // below 65536, where IsSupported takes a file handle
  };

  UnusablePointers() : page_(reinterpret_cast<const uint8_t*>("x"), 1) {}
  std::vector<Pointer> all() const {
    return {{"the address 16", reinterpret_cast<void*>(16), false, true},
            {"a page that cannot be read", page_.end(), false, false},
            {"the byte before such a page", page_.data(), true, false}};
  }

 private:
  GuardedBuffer page_;
};

// What the cases work on: a pack of layout 1 and a picture, as files (names
// as the services take them) and in memory, and the position of an entry of
// the pack.
struct PointerCaseInputs {
  std::string packPath;
  const uint8_t* pack = nullptr;
  size_t packSize = 0;
  uint32_t entryPosition = 0;
  std::string picturePath;
  const uint8_t* picture = nullptr;
  size_t pictureSize = 0;
};

struct PointerCase {
  std::string name;  // "Export parameter"
  int32_t answer;    // what the export answers for any of the unusable pointers
  // Whether a pointer whose first byte is usable goes in: a callback is
  // called, so only pointers that fail the test from their first byte do.
  bool firstByteUsableToo;
  // Whether a small number goes in: IsSupported takes one for a file handle.
  bool smallNumberToo;
  std::function<int32_t(void* unusable)> call;

  bool Takes(const UnusablePointers::Pointer& pointer) const {
    return (!pointer.firstByteUsable || firstByteUsableToo) &&
           (!pointer.smallNumber || smallNumberToo);
  }
};

// The cases, over the exports of both plug-ins (a struct with the fields
// bromvaleInfo, pelkoInfo, bromvaleSupports, pelkoSupports, getArchiveInfo,
// getFileInfo, getFile, getPictureInfo, getPicture and getPreview). call is
// how an export is called: call(name, function, arguments...) gives its
// answer as an int32_t.
template <typename Exports, typename Call>
std::vector<PointerCase> PointerCases(const Exports& e, const PointerCaseInputs& in, Call call) {
  constexpr uint32_t kFile = HostFlag(InputKindFile);
  constexpr uint32_t kMemory = HostFlag(InputKindMemory);
  constexpr uint32_t kToMemory = OutputFlag(OutputKindMemory);
  const ProgressCallback none = nullptr;
  const LPCSTR pack = reinterpret_cast<LPCSTR>(in.pack);
  const LPCSTR record = pack + in.entryPosition;
  const intptr_t recordRest = static_cast<intptr_t>(in.packSize - in.entryPosition);
  const LPCSTR picture = reinterpret_cast<LPCSTR>(in.picture);
  const UINT_PTR packHeader = reinterpret_cast<UINT_PTR>(in.pack);
  const UINT_PTR pictureHeader = reinterpret_cast<UINT_PTR>(in.picture);
  // Cases refer to the exports, never copy them: a host's table of them may
  // own the libraries.
  const Exports* const ex = &e;
  auto text = [](void* p) { return static_cast<LPCSTR>(p); };
  auto handle = [](void* p) { return static_cast<HLOCAL*>(p); };
  auto callback = [](void* p) { return reinterpret_cast<ProgressCallback>(p); };
  // The usable outputs of the cases, kept as long as the cases are.
  struct Outputs {
    HLOCAL first = nullptr;
    HLOCAL second = nullptr;
    ArchiveEntryInfo entryInfo;
    PictureInfo pictureInfo;
  };
  const auto outputs = std::make_shared<Outputs>();
  HLOCAL* const out1 = &outputs->first;
  HLOCAL* const out2 = &outputs->second;
  ArchiveEntryInfo* const entryInfo = &outputs->entryInfo;
  PictureInfo* const pictureInfo = &outputs->pictureInfo;

  std::vector<PointerCase> cases;
  auto add = [&](std::string name, int32_t answer, std::function<int32_t(void*)> run,
                 bool firstByteUsableToo = true, bool smallNumberToo = true) {
    // Each case holds the outputs, so that they outlive this function.
    cases.push_back({std::move(name), answer, firstByteUsableToo, smallNumberToo,
                     [outputs, run](void* p) { return run(p); }});
  };
  for (const bool bromvale : {true, false}) {
    const std::string library = bromvale ? "Bromvale " : "Pelko ";
    const GetPluginInfoFn info = bromvale ? e.bromvaleInfo : e.pelkoInfo;
    const IsSupportedFn supports = bromvale ? e.bromvaleSupports : e.pelkoSupports;
    const UINT_PTR header = bromvale ? packHeader : pictureHeader;
    add(library + "GetPluginInfo buffer", 0, [=](void* p) {
      return call("GetPluginInfo", info, 1, static_cast<LPSTR>(p), 64);
    });
    // Never read: the answer is the header's, a pack of layout 1 or a
    // picture.
    add(library + "IsSupported filePath", 1,
        [=](void* p) { return call("IsSupported", supports, text(p), header); });
    add(
        library + "IsSupported headerSource", 0,
        [=](void* p) {
          return call("IsSupported", supports, in.packPath.c_str(), reinterpret_cast<UINT_PTR>(p));
        },
        true, false);
  }

  add("GetArchiveInfo source (file name)", ResultMemoryError,
      [=](void* p) { return call("GetArchiveInfo", ex->getArchiveInfo, text(p), 0, kFile, out1); });
  // The host's copy is data: what cannot be read is no pack.
  add("GetArchiveInfo source (memory)", ResultBadData, [=](void* p) {
    return call("GetArchiveInfo", ex->getArchiveInfo, text(p), 0, kMemory, out1);
  });
  add("GetArchiveInfo entryListOut", ResultMemoryError, [=](void* p) {
    return call("GetArchiveInfo", ex->getArchiveInfo, in.packPath.c_str(), 0, kFile, handle(p));
  });

  add("GetFileInfo source (file name)", ResultMemoryError, [=](void* p) {
    return call("GetFileInfo", ex->getFileInfo, text(p), 0, "README.TXT", kFile, entryInfo);
  });
  add("GetFileInfo source (memory)", ResultBadData, [=](void* p) {
    return call("GetFileInfo", ex->getFileInfo, text(p), 0, "README.TXT", kMemory, entryInfo);
  });
  add("GetFileInfo entryName", ResultMemoryError, [=](void* p) {
    return call("GetFileInfo", ex->getFileInfo, in.packPath.c_str(), 0, text(p), kFile, entryInfo);
  });
  add("GetFileInfo entryInfo", ResultMemoryError, [=](void* p) {
    return call("GetFileInfo", ex->getFileInfo, in.packPath.c_str(), 0, "README.TXT", kFile,
                static_cast<ArchiveEntryInfo*>(p));
  });

  const intptr_t position = in.entryPosition;
  add("GetFile source (file name)", ResultMemoryError, [=](void* p) {
    return call("GetFile", ex->getFile, text(p), position, reinterpret_cast<LPSTR>(out1),
                kFile | kToMemory, none, 0);
  });
  add("GetFile source (memory)", ResultMemoryError, [=](void* p) {
    return call("GetFile", ex->getFile, text(p), recordRest, reinterpret_cast<LPSTR>(out1),
                kMemory | kToMemory, none, 0);
  });
  add("GetFile destination (folder name)", ResultMemoryError, [=](void* p) {
    return call("GetFile", ex->getFile, in.packPath.c_str(), position, static_cast<LPSTR>(p), kFile,
                none, 0);
  });
  add("GetFile destination (handle location)", ResultMemoryError, [=](void* p) {
    return call("GetFile", ex->getFile, record, recordRest, static_cast<LPSTR>(p),
                kMemory | kToMemory, none, 0);
  });
  add(
      "GetFile progress", ResultMemoryError,
      [=](void* p) {
        return call("GetFile", ex->getFile, in.packPath.c_str(), position,
                    reinterpret_cast<LPSTR>(out1), kFile | kToMemory, callback(p), 0);
      },
      false);

  add("GetPictureInfo source (file name)", ResultMemoryError, [=](void* p) {
    return call("GetPictureInfo", ex->getPictureInfo, text(p), 0, kFile, pictureInfo);
  });
  add("GetPictureInfo source (memory)", ResultBadData, [=](void* p) {
    return call("GetPictureInfo", ex->getPictureInfo, text(p), 0, kMemory, pictureInfo);
  });
  add("GetPictureInfo pictureInfo", ResultMemoryError, [=](void* p) {
    return call("GetPictureInfo", ex->getPictureInfo, in.picturePath.c_str(), 0, kFile,
                static_cast<PictureInfo*>(p));
  });

  add("GetPicture source (file name)", ResultMemoryError, [=](void* p) {
    return call("GetPicture", ex->getPicture, text(p), 0, kFile, out1, out2, none, 0);
  });
  add("GetPicture source (memory)", ResultBadData, [=](void* p) {
    return call("GetPicture", ex->getPicture, text(p), 0, kMemory, out1, out2, none, 0);
  });
  add("GetPicture bitmapInfoOut", ResultMemoryError, [=](void* p) {
    return call("GetPicture", ex->getPicture, picture, static_cast<intptr_t>(in.pictureSize),
                kMemory, handle(p), out2, none, 0);
  });
  add("GetPicture bitsOut", ResultMemoryError, [=](void* p) {
    return call("GetPicture", ex->getPicture, picture, static_cast<intptr_t>(in.pictureSize),
                kMemory, out1, handle(p), none, 0);
  });
  add(
      "GetPicture progress", ResultMemoryError,
      [=](void* p) {
        return call("GetPicture", ex->getPicture, in.picturePath.c_str(), 0, kFile, out1, out2,
                    callback(p), 0);
      },
      false);

  // Reads none of its arguments.
  add("GetPreview source", ResultNotImplemented, [=](void* p) {
    return call("GetPreview", ex->getPreview, text(p), 0, kFile, out1, out2, none, 0);
  });
  add("GetPreview bitmapInfoOut", ResultNotImplemented, [=](void* p) {
    return call("GetPreview", ex->getPreview, picture, 0, kMemory, handle(p), out2, none, 0);
  });
  add("GetPreview bitsOut", ResultNotImplemented, [=](void* p) {
    return call("GetPreview", ex->getPreview, picture, 0, kMemory, out1, handle(p), none, 0);
  });
  add(
      "GetPreview progress", ResultNotImplemented,
      [=](void* p) {
        return call("GetPreview", ex->getPreview, picture, 0, kMemory, out1, out2, callback(p), 0);
      },
      false);
  return cases;
}
