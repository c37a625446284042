/*
 * Builds the input files that the plug-in checks read, loads the two plug-in libraries and their
 * exports, and runs a fixed series of export calls, turning every result into a CaseRecord of
 * named byte fields; it also writes those records as text and reads them back. HostCases::Run
 * names each case and runs its body at once through Case, which turns any std::exception into a
 * "fault" field. Bodies read their inputs afresh through Load, which also makes a guarded copy in
 * memory. Paths travel in the services' backslash form and are converted back only where this code
 * itself opens files. The order of cases matters: each pack's "entry info" case fills the entry
 * list that its extract cases then loop over.
 */
#include "host_cases.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "core/pack_layout.h"
#include "export_call.h"
#include "host/plugin_api.h"
#include "support/guarded_buffer.h"
#include "support/pointer_cases.h"
#include "support/progress_log.h"

namespace fs = std::filesystem;

namespace {

// Pictures of both encodings, small and large enough for several progress
// calls; packs of both layouts.
const char* const kPictures[] = {"checker.kzx", "palette.kzx", "chelsea.kzx", "coffee.kzx"};
// Each pack gets probe, listing, entry info and extract cases.
const char* const kPacks[] = {"SAMPLES1.PAK", "SAMPLES2.PAK"};

// Damaged copies: (name, sample, the share of its bytes kept from its start, index
// whose bits are flipped or -1).
struct DamagedInput {
  const char* name;
  const char* sample;
  // The share of the sample's size kept, rounded down. flippedByte is complemented only when it
  // falls within the kept bytes.
  double keptFraction;
  int flippedByte;
};
// WriteHostInputs writes each entry as an input file under its own name, and every one is probed;
// the pictures and packs among them also get info, listing or extraction cases.
const DamagedInput kDamaged[] = {
    {"cut-bitstream.kzx", "chelsea.kzx", 0.5, -1},
    {"cut-chunked.kzx", "coffee.kzx", 0.5, -1},
    {"no-magic.kzx", "checker.kzx", 1.0, 0},
    {"cut-catalogue.PAK", "SAMPLES1.PAK", 0.003, -1},  // past the probe's 66 bytes
    {"cut-data.PAK", "SAMPLES2.PAK", 0.9, -1},
};
// A file in neither format, written with fixed text and only probed.
const char* const kNoFormat = "no-format.txt";

// A pack as large as the format allows, 2^31 - 1 bytes, nearly all of it an
// entry that is a hole of a sparse file and costs no disk: it is listed, and
// the entry at its end extracted, though a 32-bit host has not the address
// space to map it whole.
const char* const kLargePack = "LARGE.PAK";
// The tail entry ends exactly here, so the file reaches this size even though only the head and
// the tail are ever written.
constexpr uint32_t kLargePackSize = 0x7FFFFFFF;
// More than one copy piece, the last one ending in a part step.
constexpr uint32_t kLargeTailSize = 9 * (1u << 20) + 452;
// Handed to GetFile as the entry position in LargePack, as entry.position is for the sample packs.
constexpr uint32_t kLargeTailPosition = PackRecordOffset1(2);  // the third record

// The catalogue and first entry of the large pack: HEAD.BIN (100 bytes),
// HOLE.BIN, TAIL.BIN, and the closing record.
std::string LargePackHead() {
  // Four 16-byte records follow the two leading bytes, each an 11-byte name, a zero byte and a
  // four-byte offset written low byte first. 2 + 4 × 16 = 66 is where HEAD.BIN's data starts, and
  // its 100 bytes end at 166, where HOLE.BIN begins.
  const uint32_t offsets[] = {66, 166, kLargePackSize - kLargeTailSize, kLargePackSize};
  const char* const names[] = {"HEAD    BIN", "HOLE    BIN", "TAIL    BIN", "           "};
  std::string head = {4, 0};
  for (int i = 0; i < 4; ++i) {
    head.append(names[i], 11);
    head.push_back('\0');
    for (int b = 0; b < 4; ++b) head.push_back(static_cast<char>(offsets[i] >> (8 * b)));
  }
  // The data cycles through 'a' to 'z', so byte 26 is 'a' again.
  for (int i = 0; i < 100; ++i) head.push_back(static_cast<char>('a' + i % 26));
  return head;
}

std::string LargePackTail() {
  std::string tail(kLargeTailSize, '\0');
  // A fixed pattern that both builds regenerate, so LargePack can compare the extracted entry in
  // place and record only a verdict instead of about 9 MiB of bytes.
  for (uint32_t i = 0; i < kLargeTailSize; ++i) tail[i] = static_cast<char>(i * 7 + (i >> 10));
  return tail;
}

// The stream state is checked once at the end, so a failed write or seek anywhere gives false.
bool WriteLargePack(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string head = LargePackHead();
  const std::string tail = LargePackTail();
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  // Past the end of what is written: a hole.
  out.seekp(static_cast<std::streamoff>(kLargePackSize - kLargeTailSize));
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  return static_cast<bool>(out);
}
// These names must match names in kDamaged, since Load reads them from the files written for it.
const char* const kDamagedPictures[] = {"cut-bitstream.kzx", "cut-chunked.kzx", "no-magic.kzx"};
const char* const kDamagedPacks[] = {"cut-catalogue.PAK", "cut-data.PAK"};

// Flags OR-ed into the exports' flag arguments. File or memory input also decides how Source and
// OffsetOrSize pass the data.
constexpr uint32_t kFileInput = HostFlag(InputKindFile);
constexpr uint32_t kMemoryInput = HostFlag(InputKindMemory);
constexpr uint32_t kToDirectory = OutputFlag(OutputKindDirectory);
constexpr uint32_t kToMemory = OutputFlag(OutputKindMemory);

std::string FilesystemPath(std::string servicePath) {
#ifndef _WIN32
  // Undoes ServicePath's separator change, so std::ifstream and directory_iterator can open the
  // path on non-Windows builds.
  std::replace(servicePath.begin(), servicePath.end(), '\\', '/');
#endif
  return servicePath;
}

std::string Join(const std::string& directory, const std::string& name) {
  // Always a backslash, since every path passed around here is in service form.
  return directory + "\\" + name;
}

// An empty file reads as success with no bytes. Only a failure to open or a bad stream gives
// false.
bool ReadBytes(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string Number(int64_t value) { return std::to_string(value); }

// The progress calls of one export call, as "position/total" words.
std::string Progress(const ProgressLog& log) {
  std::string words;
  for (const ProgressLog::Call& call : log.calls) {
    // For example, calls (0, 3) then (3, 3) give "0/3 3/3", and no calls give "".
    words += (words.empty() ? "" : " ") + Number(call.position) + "/" + Number(call.total);
  }
  return words;
}

void AddProgress(CaseRecord* record, const ProgressLog& log) { record->Add("progress", Progress(log)); }

// What a handle location holds after a call: the sentinel the host put there,
// 0, or a block (whose bytes the caller records).
std::string HandleState(HLOCAL handle, HLOCAL sentinel) {
  // Callers preset the location to a sentinel, so "untouched" means the export never wrote it,
  // which is different from writing null.
  if (handle == sentinel) return "untouched";
  return handle == nullptr ? "null" : "block";
}

// The bytes of a block handed over, freed afterwards.
std::string TakeBlock(HLOCAL block) {
  // The block is freed even when it is empty or cannot be locked, so callers must not use the
  // handle afterwards. A zero-size block yields "".
  const size_t size = LocalSize(block);
  std::string bytes;
  if (size > 0) {
    const void* data = LocalLock(block);
    if (data != nullptr) bytes.assign(static_cast<const char*>(data), size);
    LocalUnlock(block);
  }
  LocalFree(block);
  return bytes;
}

// Owns both module handles. The function pointers are valid only while this object lives, which
// RunHostCases ensures by keeping it alive for the whole run.
struct Exports {
  HMODULE bromvale = nullptr;
  HMODULE pelko = nullptr;
  GetPluginInfoFn bromvaleInfo = nullptr;
  GetPluginInfoFn pelkoInfo = nullptr;
  IsSupportedFn bromvaleSupports = nullptr;
  IsSupportedFn pelkoSupports = nullptr;
  GetArchiveInfoFn getArchiveInfo = nullptr;
  GetFileInfoFn getFileInfo = nullptr;
  GetFileFn getFile = nullptr;
  GetPictureInfoFn getPictureInfo = nullptr;
  GetPictureFn getPicture = nullptr;
  GetPictureFn getPreview = nullptr;

  // Frees whichever library did load, so a failure to load the other leaves neither loaded.
  ~Exports() {
    if (bromvale != nullptr) FreeLibrary(bromvale);
    if (pelko != nullptr) FreeLibrary(pelko);
  }
};

template <typename Fn>
bool Find(HMODULE module, const char* name, Fn* function, std::string* error) {
  *function = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  // On a missing export the error names it, and the false result stops the && chain in LoadExports
  // at that export.
  if (*function == nullptr) *error = std::string("no export ") + name;
  return *function != nullptr;
}

bool LoadExports(const std::string& pluginDir, Exports* e, std::string* error) {
#ifdef _WIN32
  const std::string bromvaleFile = "Bromvale.dll", pelkoFile = "Pelko.dll";
#else
  const std::string bromvaleFile = "libbromvale.so", pelkoFile = "libpelko.so";
#endif
  // Both loads are tried before either is checked, so when both fail the error names Bromvale.
  e->bromvale = LoadLibraryA(Join(pluginDir, bromvaleFile).c_str());
  e->pelko = LoadLibraryA(Join(pluginDir, pelkoFile).c_str());
  if (e->bromvale == nullptr || e->pelko == nullptr) {
    *error = "cannot load " + Join(pluginDir, e->bromvale == nullptr ? bromvaleFile : pelkoFile);
    return false;
  }
  // Each export is looked up in the library that provides it: the archive calls in Bromvale, the
  // picture calls in Pelko, and GetPluginInfo and IsSupported in both.
  return Find(e->bromvale, "GetPluginInfo", &e->bromvaleInfo, error) &&
         Find(e->pelko, "GetPluginInfo", &e->pelkoInfo, error) &&
         Find(e->bromvale, "IsSupported", &e->bromvaleSupports, error) &&
         Find(e->pelko, "IsSupported", &e->pelkoSupports, error) &&
         Find(e->bromvale, "GetArchiveInfo", &e->getArchiveInfo, error) &&
         Find(e->bromvale, "GetFileInfo", &e->getFileInfo, error) &&
         Find(e->bromvale, "GetFile", &e->getFile, error) &&
         Find(e->pelko, "GetPictureInfo", &e->getPictureInfo, error) &&
         Find(e->pelko, "GetPicture", &e->getPicture, error) &&
         Find(e->pelko, "GetPreview", &e->getPreview, error);
}

// An input file, and a copy of it in memory that ends right before a page
// that cannot be read: exports that read memory input past its end fail
// there, the same way in every build, rather than read whatever follows.
struct Input {
  std::string name;
  std::string path;  // as the services take it
  // Shared, so copies of an Input, such as the pack kept across a pack's cases in Run, all point
  // at one guarded buffer.
  std::shared_ptr<GuardedBuffer> memory;

  // Both accessors need memory to be set, which Load always does.
  const char* data() const { return reinterpret_cast<const char*>(memory->data()); }
  size_t size() const { return memory->size(); }
};

class HostCases {
 public:
  // Holds references only, so the Exports and directories must outlive this object, as they do in
  // RunHostCases.
  HostCases(const Exports& e, const HostDirectories& d) : e_(e), d_(d) {}

  void Run(std::vector<CaseRecord>* records) {
    // Must be set before the first Case, because Case appends to it.
    records_ = records;
    Case("identity", [&](CaseRecord* r) { Identity(r); });
    std::vector<std::string> all(std::begin(kPictures), std::end(kPictures));
    all.insert(all.end(), std::begin(kPacks), std::end(kPacks));
    for (const DamagedInput& d : kDamaged) all.push_back(d.name);
    all.push_back(kNoFormat);
    // The lambdas capture loop variables by reference, which holds because Case runs each body
    // before the loop moves on.
    for (const std::string& name : all) {
      Case("probe " + name, [&](CaseRecord* r) { Probe(Load(name), r); });
    }
    std::vector<std::string> pictures(std::begin(kPictures), std::end(kPictures));
    pictures.insert(pictures.end(), std::begin(kDamagedPictures), std::end(kDamagedPictures));
    for (const std::string& name : pictures) {
      // Every picture, damaged ones included, is read both from its file and from its guarded
      // memory copy.
      for (uint32_t input : {kFileInput, kMemoryInput}) {
        const std::string suffix = input == kFileInput ? " from file" : " from memory";
        Case("picture info " + name + suffix,
             [&](CaseRecord* r) { PictureInfoOf(Load(name), input, r); });
        Case("picture " + name + suffix,
             [&](CaseRecord* r) { PictureOf(Load(name), input, -1, r); });
      }
    }
    // stopAtCall 1 cancels through the progress callback; the other picture cases pass -1.
    Case("picture cancelled",
         [&](CaseRecord* r) { PictureOf(Load("chelsea.kzx"), kFileInput, 1, r); });
    Case("preview", [&](CaseRecord* r) { Preview(Load("checker.kzx"), r); });

    std::vector<std::string> packs(std::begin(kPacks), std::end(kPacks));
    packs.insert(packs.end(), std::begin(kDamagedPacks), std::end(kDamagedPacks));
    for (const std::string& name : packs) {
      for (uint32_t input : {kFileInput, kMemoryInput}) {
        Case("entry list " + name + (input == kFileInput ? " from file" : " from memory"),
             [&](CaseRecord* r) { EntryList(Load(name), input, r); });
      }
    }
    for (const char* name : kPacks) {
      // Without the pack's listing the cases of its entries cannot run; the
      // checker misses them.
      Input pack;
      // pack and entries outlive the single case: the entry info case fills them and the extract
      // cases below use them. If that case faults, entries stays empty and no per-entry extract
      // case is recorded.
      std::vector<ArchiveEntryInfo> entries;
      Case("entry info " + std::string(name), [&](CaseRecord* r) {
        pack = Load(name);
        entries = Entries(pack);
        EntryInfo(pack, entries, r);
      });
      for (const ArchiveEntryInfo& entry : entries) {
        Case("extract " + std::string(name) + " " + entry.fileName,
             [&](CaseRecord* r) { ExtractToMemory(pack, entry, r); });
      }
      // Runs even without a listing; with no entries, no GetFile call is made.
      Case("extract " + std::string(name) + " to a folder",
           [&](CaseRecord* r) { ExtractToFolder(pack, entries, r); });
    }
    Case("extract cancelled", [&](CaseRecord* r) { ExtractCancelled(r); });
    Case("extract damaged", [&](CaseRecord* r) { ExtractDamaged(r); });
    Case("large pack", [&](CaseRecord* r) { LargePack(r); });
    Case("unusable pointers", [&](CaseRecord* r) { UnusablePointerArguments(r); });
  }

 private:
  template <typename Body>
  void Case(const std::string& name, Body body) {
    // The record is appended even when the body throws, keeping the fields added before the fault,
    // so Check sees every case that ran.
    CaseRecord record;
    record.name = name;
    try {
      body(&record);
    } catch (const std::exception& fault) {
      record.Add("fault", fault.what());
    }
    records_->push_back(std::move(record));
  }

  Input Load(const std::string& name) const {
    // A missing input throws, and Case records that as the case's fault.
    Input input{name, Join(d_.inputs, name), nullptr};
    std::string bytes;
    if (!ReadBytes(FilesystemPath(input.path), &bytes)) {
      throw std::runtime_error("cannot read " + input.path);
    }
    input.memory = std::make_shared<GuardedBuffer>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                   bytes.size());
    return input;
  }

  // Source and offsetOrSize of an input of either kind, the data starting at
  // offset.
  static LPCSTR Source(const Input& in, uint32_t input, uint32_t offset) {
    // File input passes the path and the offset itself. Memory input passes a pointer offset bytes
    // into the guarded copy and the size that remains, e.g. a 1000-byte pack at offset 200 gives
    // data + 200 and 800.
    return input == kFileInput ? in.path.c_str() : in.data() + offset;
  }
  static intptr_t OffsetOrSize(const Input& in, uint32_t input, uint32_t offset) {
    return input == kFileInput ? offset : static_cast<intptr_t>(in.size() - offset);
  }

  void Identity(CaseRecord* r) {
    for (auto [library, getPluginInfo] :
         {std::pair{"Bromvale", e_.bromvaleInfo}, std::pair{"Pelko", e_.pelkoInfo}}) {
      // Indices run from -1 upward. The buffer is filled with 'x' first, so bytes the export left
      // alone show as 'x'; only the first 64 of its 256 bytes are recorded.
      for (int32_t index = -1; index <= 4; ++index) {
        char buffer[256];
        std::memset(buffer, 'x', sizeof buffer);
        const int32_t copied =
            CallExport("GetPluginInfo", getPluginInfo, index, buffer, int32_t{sizeof buffer});
        r->Add(std::string(library) + " " + Number(index),
               Number(copied) + " " + std::string(buffer, 64));
      }
      // A buffer too short for the description: cut, and terminated.
      for (int32_t length : {5, 4, 1}) {
        char buffer[8];
        std::memset(buffer, 'x', sizeof buffer);
        const int32_t copied = CallExport("GetPluginInfo", getPluginInfo, 1, buffer, length);
        r->Add(std::string(library) + " 1 in " + Number(length),
               Number(copied) + " " + std::string(buffer, sizeof buffer));
      }
    }
  }

  // IsSupported from a 2 KiB header buffer, as viewers hand it, and from a
  // file handle.
  void Probe(const Input& in, CaseRecord* r) {
    // Shorter inputs are padded with zeros to ProbeBufferLength, so each library always gets a
    // full-size buffer.
    std::string header(in.data(), std::min<size_t>(in.size(), ProbeBufferLength));
    header.resize(ProbeBufferLength, '\0');
    for (auto [library, isSupported] :
         {std::pair{"Bromvale", e_.bromvaleSupports}, std::pair{"Pelko", e_.pelkoSupports}}) {
      const int32_t fromBuffer = CallExport("IsSupported", isSupported, in.path.c_str(),
                                            reinterpret_cast<UINT_PTR>(header.data()));
      // The same export is also handed a real file handle, opened read-only and closed right after
      // the call.
      HANDLE file = CreateFileA(in.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + in.path);
      const int32_t fromHandle =
          CallExport("IsSupported", isSupported, in.path.c_str(), reinterpret_cast<UINT_PTR>(file));
      CloseHandle(file);
      r->Add(library, "buffer " + Number(fromBuffer) + ", handle " + Number(fromHandle));
    }
  }

  void PictureInfoOf(const Input& in, uint32_t input, CaseRecord* r) {
    PictureInfo info;
    // Filled with 0x55, so fields the export leaves alone read the same in both builds instead of
    // whatever the stack held.
    std::memset(&info, 0x55, sizeof info);
    const ResultCode code = CallExport("GetPictureInfo", e_.getPictureInfo, Source(in, input, 0),
                                       OffsetOrSize(in, input, 0), input, &info);
    r->Add("result", Number(code));
    r->Add("info", &info, sizeof info);
  }

  void PictureOf(const Input& in, uint32_t input, int stopAtCall, CaseRecord* r) {
    HLOCAL const sentinel = reinterpret_cast<HLOCAL>(0x10);
    HLOCAL info = sentinel, bits = sentinel;
    ProgressLog log;
    log.stopAt = stopAtCall;
    const ResultCode code =
        CallExport("GetPicture", e_.getPicture, Source(in, input, 0), OffsetOrSize(in, input, 0),
                   input, &info, &bits, ProgressLog::Record, log.UserData());
    r->Add("result", Number(code));
    AddProgress(r, log);
    r->Add("handles", HandleState(info, sentinel) + " " + HandleState(bits, sentinel));
    // Blocks are taken, and so freed, only on ResultOk; otherwise only the handle states are
    // recorded.
    if (code == ResultOk) {
      r->Add("bitmap information", TakeBlock(info));
      r->Add("pixels", TakeBlock(bits));
    }
  }

  void Preview(const Input& in, CaseRecord* r) {
    HLOCAL info = nullptr, bits = nullptr;
    ProgressLog log;
    // Only the result and the progress calls are recorded.
    r->Add("result", Number(CallExport("GetPreview", e_.getPreview, in.path.c_str(), 0, 0u, &info,
                                       &bits, ProgressLog::Record, log.UserData())));
    AddProgress(r, log);
  }

  void EntryList(const Input& in, uint32_t input, CaseRecord* r) {
    HLOCAL list = reinterpret_cast<HLOCAL>(0x10);
    const ResultCode code = CallExport("GetArchiveInfo", e_.getArchiveInfo, Source(in, input, 0),
                                       OffsetOrSize(in, input, 0), input, &list);
    r->Add("result", Number(code));
    r->Add("handle", HandleState(list, reinterpret_cast<HLOCAL>(0x10)));
    // Past the closing record the block may hold anything, so only the listed records are kept.
    if (code == ResultOk) r->Add("entries", ListedRecords(TakeBlock(list)));
  }

  // An entry list up to its closing record: what the block holds past it
  // may be anything.
  static std::string ListedRecords(const std::string& block) {
    size_t at = 0;
    // Steps over whole records until one begins with a zero byte, then keeps that closing record
    // too; e.g. three entries and a closing record of size S give 4S bytes. Without a closing
    // record, substr stops at the block's end.
    while (at + sizeof(ArchiveEntryInfo) <= block.size() && block[at] != 0) {
      at += sizeof(ArchiveEntryInfo);
    }
    return block.substr(0, at + sizeof(ArchiveEntryInfo));
  }

  // The entries of a sample pack, through the plug-in itself.
  std::vector<ArchiveEntryInfo> Entries(const Input& pack) {
    HLOCAL list = nullptr;
    // Always reads from the file at offset 0, whatever input kind the calling case tests. A
    // failure throws and becomes that case's fault.
    if (CallExport("GetArchiveInfo", e_.getArchiveInfo, pack.path.c_str(), 0, kFileInput, &list) !=
        ResultOk) {
      throw std::runtime_error("cannot list " + pack.path);
    }
    const std::string bytes = TakeBlock(list);
    std::vector<ArchiveEntryInfo> entries;
    for (size_t at = 0; at + sizeof(ArchiveEntryInfo) <= bytes.size() && bytes[at] != 0;
         at += sizeof(ArchiveEntryInfo)) {
      entries.emplace_back();
      std::memcpy(&entries.back(), bytes.data() + at, sizeof(ArchiveEntryInfo));
      // The last byte of fileName is forced to zero, so the name can be used as a C string, e.g.
      // in case names.
      entries.back().fileName[sizeof entries.back().fileName - 1] = 0;
    }
    return entries;
  }

  void EntryInfo(const Input& pack, const std::vector<ArchiveEntryInfo>& entries, CaseRecord* r) {
    std::vector<std::pair<std::string, uint32_t>> asks;
    for (const ArchiveEntryInfo& entry : entries) {
      // "Readme.txt" becomes "rEADME.TXT". It is asked both with and without FlagIgnoreCase, next
      // to the exact name, so the record shows how lookup treats case.
      std::string otherCase = entry.fileName;
      std::transform(otherCase.begin(), otherCase.end(), otherCase.begin(), [](unsigned char c) {
        return static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
      });
      asks.push_back({entry.fileName, 0});
      asks.push_back({otherCase, FlagIgnoreCase});
      asks.push_back({otherCase, 0});
    }
    // A name no entry has, asked once per input kind.
    asks.push_back({"NOSUCH.TXT", FlagIgnoreCase});
    for (uint32_t input : {kFileInput, kMemoryInput}) {
      for (const auto& [name, caseFlag] : asks) {
        ArchiveEntryInfo info;
        std::memset(&info, 0x55, sizeof info);
        const ResultCode code =
            CallExport("GetFileInfo", e_.getFileInfo, Source(pack, input, 0),
                       OffsetOrSize(pack, input, 0), name.c_str(), input | caseFlag, &info);
        // The field name carries the flags, so the same name asked with different flags gets
        // separate fields.
        r->Add(name + " " + Number(input | caseFlag),
               Number(code) + " " + std::string(reinterpret_cast<char*>(&info), sizeof info));
      }
    }
  }

  // One entry into memory, from the file and from the host's copy, with
  // its progress calls.
  void ExtractToMemory(const Input& pack, const ArchiveEntryInfo& entry, CaseRecord* r) {
    for (uint32_t input : {kFileInput, kMemoryInput}) {
      const std::string kind = input == kFileInput ? "file " : "memory ";
      HLOCAL block = reinterpret_cast<HLOCAL>(0x10);
      ProgressLog log;
      const ResultCode code =
          CallExport("GetFile", e_.getFile, Source(pack, input, entry.position),
                     OffsetOrSize(pack, input, entry.position), reinterpret_cast<LPSTR>(&block),
                     input | kToMemory, ProgressLog::Record, log.UserData());
      r->Add(kind + "result", Number(code));
      r->Add(kind + "progress", Progress(log));
      r->Add(kind + "handle", HandleState(block, reinterpret_cast<HLOCAL>(0x10)));
      if (code == ResultOk) r->Add(kind + "bytes", TakeBlock(block));
    }
  }

  // Every entry into a folder that does not exist yet; then the folder's
  // names and each file's bytes.
  void ExtractToFolder(const Input& pack, const std::vector<ArchiveEntryInfo>& entries,
                       CaseRecord* r) {
    // Run wiped the scratch directory, so this folder does not exist yet; each entry is extracted
    // into it by its own call.
    const std::string folder = Join(Join(d_.scratch, pack.name), "unpacked");
    for (const ArchiveEntryInfo& entry : entries) {
      ProgressLog log;
      const ResultCode code =
          CallExport("GetFile", e_.getFile, pack.path.c_str(),
                     static_cast<intptr_t>(entry.position), const_cast<LPSTR>(folder.c_str()),
                     kFileInput | kToDirectory, ProgressLog::Record, log.UserData());
      r->Add(std::string(entry.fileName) + " result", Number(code));
      r->Add(std::string(entry.fileName) + " progress", Progress(log));
    }
    AddFolder(folder, r);
  }

  void AddFolder(const std::string& folder, CaseRecord* r) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(FilesystemPath(folder))) {
      names.push_back(item.path().filename().string());
    }
    // Sorted, so the listing does not depend on directory order in either build.
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names) listing += name + "\n";
    r->Add("folder", listing);
    for (const std::string& name : names) {
      std::string bytes;
      if (!ReadBytes(FilesystemPath(Join(folder, name)), &bytes)) {
        throw std::runtime_error("cannot read " + Join(folder, name));
      }
      r->Add("file " + name, bytes);
    }
  }

  // Stopped after the second 1024-byte step, into memory and into a folder.
  void ExtractCancelled(CaseRecord* r) {
    const Input pack = Load("SAMPLES1.PAK");
    std::vector<ArchiveEntryInfo> entries = Entries(pack);
    const auto largest = std::max_element(
        entries.begin(), entries.end(),
        [](const auto& a, const auto& b) { return a.unpackedSize < b.unpackedSize; });
    // More than 2048 bytes means the entry has more than two 1024-byte steps, so the stop at the
    // second step comes before the end.
    if (largest == entries.end() || largest->unpackedSize <= 2048) {
      throw std::runtime_error("SAMPLES1.PAK has no entry of more than 2048 bytes");
    }
    HLOCAL block = reinterpret_cast<HLOCAL>(0x10);
    ProgressLog toMemory;
    toMemory.stopAt = 2;
    r->Add(
        "memory result",
        Number(CallExport("GetFile", e_.getFile, pack.path.c_str(),
                          static_cast<intptr_t>(largest->position), reinterpret_cast<LPSTR>(&block),
                          kFileInput | kToMemory, ProgressLog::Record, toMemory.UserData())));
    r->Add("memory progress", Progress(toMemory));
    r->Add("memory handle", HandleState(block, reinterpret_cast<HLOCAL>(0x10)));

    // This folder is listed afterwards, recording what a stopped extraction leaves behind.
    const std::string folder = Join(d_.scratch, "cancelled");
    ProgressLog toFolder;
    toFolder.stopAt = 2;
    r->Add("folder result",
           Number(CallExport("GetFile", e_.getFile, pack.path.c_str(),
                             static_cast<intptr_t>(largest->position),
                             const_cast<LPSTR>(folder.c_str()), kFileInput | kToDirectory,
                             ProgressLog::Record, toFolder.UserData())));
    r->Add("folder progress", Progress(toFolder));
    AddFolder(folder, r);
  }

  // The large pack from its file (a copy in memory would not fit a 32-bit
  // host): listed, its last entry found and extracted into memory and into a
  // folder. The entry's bytes are compared here, only the verdict recorded.
  void LargePack(CaseRecord* r) {
    // Only the file form is used; the pack is never loaded into memory.
    const std::string path = Join(d_.inputs, kLargePack);
    HLOCAL list = reinterpret_cast<HLOCAL>(0x10);
    const ResultCode listed =
        CallExport("GetArchiveInfo", e_.getArchiveInfo, path.c_str(), 0, kFileInput, &list);
    r->Add("list result", Number(listed));
    if (listed == ResultOk) r->Add("entries", ListedRecords(TakeBlock(list)));

    ArchiveEntryInfo info;
    std::memset(&info, 0x55, sizeof info);
    // Asked in lower case with FlagIgnoreCase against the catalogue's TAIL.BIN.
    const ResultCode found = CallExport("GetFileInfo", e_.getFileInfo, path.c_str(), 0, "tail.bin",
                                        kFileInput | FlagIgnoreCase, &info);
    r->Add("find", Number(found) + " " + std::string(reinterpret_cast<char*>(&info), sizeof info));

    const std::string tail = LargePackTail();
    // Records only whether the bytes match the regenerated tail, or else the size of what came
    // back, so the field stays small.
    auto verdict = [&](const std::string& bytes) {
      return bytes == tail ? std::string("the entry's bytes") : "other bytes: " + Number(bytes.size());
    };
    HLOCAL block = reinterpret_cast<HLOCAL>(0x10);
    ProgressLog toMemory;
    const ResultCode copied = CallExport(
        "GetFile", e_.getFile, path.c_str(), static_cast<intptr_t>(kLargeTailPosition),
        reinterpret_cast<LPSTR>(&block), kFileInput | kToMemory, ProgressLog::Record,
        toMemory.UserData());
    r->Add("memory result", Number(copied));
    r->Add("memory progress", Progress(toMemory));
    if (copied == ResultOk) r->Add("memory bytes", verdict(TakeBlock(block)));

    const std::string folder = Join(d_.scratch, "large");
    ProgressLog toFolder;
    r->Add("folder result",
           Number(CallExport("GetFile", e_.getFile, path.c_str(),
                             static_cast<intptr_t>(kLargeTailPosition),
                             const_cast<LPSTR>(folder.c_str()), kFileInput | kToDirectory,
                             ProgressLog::Record, toFolder.UserData())));
    r->Add("folder progress", Progress(toFolder));
    std::string listing;
    // A file that cannot be read leaves bytes empty and shows as "other bytes: 0".
    for (const auto& item : fs::directory_iterator(FilesystemPath(folder))) {
      std::string bytes;
      ReadBytes(item.path().string(), &bytes);
      listing += item.path().filename().string() + ": " + verdict(bytes) + "\n";
    }
    r->Add("folder", listing);
  }

  // The last entry of a pack cut short, whose data is no longer all there.
  void ExtractDamaged(CaseRecord* r) {
    const Input pack = Load("cut-data.PAK");
    // Positions come from the intact SAMPLES2.PAK, of which cut-data.PAK keeps the first 90
    // percent of the bytes, so the last entry's position still names its record.
    const std::vector<ArchiveEntryInfo> entries = Entries(Load("SAMPLES2.PAK"));
    if (entries.empty()) throw std::runtime_error("SAMPLES2.PAK has no entries");
    for (uint32_t input : {kFileInput, kMemoryInput}) {
      const std::string kind = input == kFileInput ? "file " : "memory ";
      HLOCAL block = reinterpret_cast<HLOCAL>(0x10);
      ProgressLog log;
      // For memory input this becomes a pointer that far into the cut copy, together with the
      // bytes that remain after it.
      const uint32_t position = entries.back().position;
      r->Add(kind + "result",
             Number(CallExport("GetFile", e_.getFile, Source(pack, input, position),
                               OffsetOrSize(pack, input, position), reinterpret_cast<LPSTR>(&block),
                               input | kToMemory, ProgressLog::Record, log.UserData())));
      r->Add(kind + "progress", Progress(log));
      r->Add(kind + "handle", HandleState(block, reinterpret_cast<HLOCAL>(0x10)));
    }
  }

  // Every pointer argument of every export, unusable one at a time: the
  // answer of each.
  void UnusablePointerArguments(CaseRecord* r) {
    const Input pack = Load("SAMPLES1.PAK");
    const Input picture = Load("checker.kzx");
    const std::vector<ArchiveEntryInfo> entries = Entries(pack);
    if (entries.empty()) throw std::runtime_error("SAMPLES1.PAK has no entries");
    PointerCaseInputs in;
    in.packPath = pack.path;
    in.pack = pack.memory->data();
    in.packSize = pack.size();
    in.entryPosition = entries.front().position;
    in.picturePath = picture.path;
    in.picture = picture.memory->data();
    in.pictureSize = picture.size();
    // Wraps CallExport so that PointerCases can call any export and get its answer as int32_t.
    auto call = [](const char* name, auto function, auto... arguments) -> int32_t {
      return static_cast<int32_t>(CallExport(name, function, arguments...));
    };
    const UnusablePointers unusable;
    for (const PointerCase& c : PointerCases(e_, in, call)) {
      for (const UnusablePointers::Pointer& pointer : unusable.all()) {
        if (!c.Takes(pointer)) continue;
        // Cleared first, so a last error recorded after ResultMemoryError is one this call set and
        // not one left over from an earlier call.
        SetLastError(ERROR_SUCCESS);
        const int32_t answer = c.call(pointer.address);
        // The reason, where the plug-in gives it: with a refused pointer.
        r->Add(c.name + ", " + pointer.what,
               Number(answer) + (answer == ResultMemoryError
                                     ? " last error " + Number(GetLastError())
                                     : std::string()));
      }
    }
  }

  const Exports& e_;
  const HostDirectories& d_;
  std::vector<CaseRecord>* records_ = nullptr;
};

}  // namespace

bool WriteHostInputs(const std::string& samplesDir, const std::string& inputsDir,
                     std::string* error) {
  std::error_code ec;
  // Errors from creating the directory are ignored; a missing directory shows up as the first
  // write error.
  fs::create_directories(inputsDir, ec);
  auto copy = [&](const std::string& sample, const std::string& name, double keptFraction,
                  int flippedByte) {
    std::string bytes;
    if (!ReadBytes((fs::path(samplesDir) / sample).string(), &bytes)) {
      *error = "cannot read " + (fs::path(samplesDir) / sample).string();
      return false;
    }
    // Keeps floor(size × keptFraction) bytes, e.g. a 40,000-byte sample at 0.003 keeps 120. A
    // flipped byte is replaced by its bitwise complement.
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * keptFraction));
    if (flippedByte >= 0 && static_cast<size_t>(flippedByte) < bytes.size()) {
      bytes[flippedByte] = static_cast<char>(~bytes[flippedByte]);
    }
    if (!WriteBytes((fs::path(inputsDir) / name).string(), bytes)) {
      *error = "cannot write " + (fs::path(inputsDir) / name).string();
      return false;
    }
    return true;
  };
  // The first failure stops the run and leaves its message in error; files written before it stay.
  for (const char* name : kPictures) {
    if (!copy(name, name, 1.0, -1)) return false;
  }
  for (const char* name : kPacks) {
    if (!copy(name, name, 1.0, -1)) return false;
  }
  for (const DamagedInput& d : kDamaged) {
    if (!copy(d.sample, d.name, d.keptFraction, d.flippedByte)) return false;
  }
  if (!WriteLargePack((fs::path(inputsDir) / kLargePack).string())) {
    *error = "cannot write " + (fs::path(inputsDir) / kLargePack).string();
    return false;
  }
  if (!WriteBytes((fs::path(inputsDir) / kNoFormat).string(),
                  "Neither a picture nor a pack, only a line of text.\n")) {
    *error = "cannot write " + (fs::path(inputsDir) / kNoFormat).string();
    return false;
  }
  return true;
}

bool RunHostCases(const HostDirectories& directories, std::vector<CaseRecord>* records,
                  std::string* error) {
  // exports must outlive the Run call. Its destructor frees both libraries when this function
  // returns, and also after a load failure.
  Exports exports;
  if (!LoadExports(directories.plugins, &exports, error)) return false;
  HostCases(exports, directories).Run(records);
  return true;
}

namespace {

// A field is its name, a line with the byte count in decimal, the bytes, and a newline, e.g.
// "result" holding "0" becomes "result\n1\n0\n". The count lets the bytes contain newlines.
void AddField(const std::string& name, const std::string& bytes, std::string* text) {
  *text += name + "\n" + Number(static_cast<int64_t>(bytes.size())) + "\n" + bytes + "\n";
}

}  // namespace

std::string SerializeRecords(const std::vector<CaseRecord>& records) {
  std::string text;
  for (const CaseRecord& record : records) {
    // Each record begins with a field named kCaseField that carries the case name; ParseRecords
    // starts a new record at each such field.
    AddField(kCaseField, record.name, &text);
    for (const CaseField& field : record.fields) AddField(field.name, field.bytes, &text);
  }
  return text;
}

bool ParseRecords(const std::string& text, std::vector<CaseRecord>* records) {
  // Empty text returns true with no records, and Check rejects empty text separately. Parsed
  // records are appended to whatever records already holds.
  size_t at = 0;
  while (at < text.size()) {
    const size_t nameEnd = text.find('\n', at);
    if (nameEnd == std::string::npos) return false;
    const size_t sizeEnd = text.find('\n', nameEnd + 1);
    if (sizeEnd == std::string::npos) return false;
    const std::string sizeText = text.substr(nameEnd + 1, sizeEnd - nameEnd - 1);
    if (sizeText.empty() || sizeText.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const size_t size = std::stoul(sizeText);
    // First checks that the size fits in what remains and leaves room for the newline after the
    // bytes, then that the newline is there; the first two tests keep the third one's index in
    // range.
    if (size > text.size() - sizeEnd - 1 || text.size() - sizeEnd - 1 - size < 1 ||
        text[sizeEnd + 1 + size] != '\n') {
      return false;
    }
    const std::string name = text.substr(at, nameEnd - at);
    std::string bytes = text.substr(sizeEnd + 1, size);
    if (name == kCaseField) {
      records->push_back({std::move(bytes), {}});
    } else if (records->empty()) {
      // A field that comes before any kCaseField field has no record to belong to.
      return false;
    } else {
      records->back().Add(name, std::move(bytes));
    }
    // Skips the size line's newline, the bytes and their trailing newline, i.e. sizeEnd + 1 + size
    // + 1.
    at = sizeEnd + 2 + size;
  }
  return true;
}
