// DllRegisterServer and DllUnregisterServer. Every registry value the codec
// writes is one row of CodecRegistryEntries; registering writes the rows,
// unregistering takes back what registering put there and nothing else.
//
// A row whose key is named by the decoder's class id (the class's own key,
// its entry among the decoders) is the codec's alone: registering writes it
// whatever was there, and unregistering removes its values and then each of
// its keys left empty, up to the row's base, a key of Windows that was there
// before and stays.
//
// Every other row writes into a key that others use too: the extension's
// key, the thumbnail and preview handler slots, Explorer's kind map, Photo
// Viewer's list. A value there may be another program's or the user's, and
// registering leaves such a value as it is rather than saving it and
// writing ours over it: it is their choice for the extension (another
// thumbnail handler, another MIME type), which overwriting would undo for as
// long as the codec stays installed, and WIC finds the decoder by its own
// keys either way. Registering records, under the decoder's key, a copy of
// each shared value it wrote and each shared key it created; unregistering
// removes a value only while it still holds what we wrote (one that someone
// changed since is theirs now), and a key only if we created it and nothing
// else is left in it.
//
// The class entries go to HKLM\SOFTWARE\Classes rather than the merged
// HKEY_CLASSES_ROOT, so that unregistering never touches a user's own
// settings of the same names.
#include <windows.h>

#include <shlobj.h>
#include <wincodec.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "codec_ids.h"
#include "kzxpak.h"
#include "module.h"

namespace {

// Who reads a row: WIC itself, or Explorer. Explorer is a 64-bit program on
// 64-bit Windows and reads the extension's entries from the 64-bit codec's
// registration; the 32-bit codec writes them only where it is the only one.
enum class Reader { Imaging, Explorer };

// A registry value as it is stored: its type and its bytes, which is also
// how it is compared with the copy registering recorded.
struct StoredValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool operator==(const StoredValue& other) const {
    return type == other.type && data == other.data;
  }
};

struct RegistryEntry {
  Reader reader;
  std::wstring base;  // under HKLM; never created, never removed
  std::wstring key;   // below base ("" for base itself); removed once empty, if ours
  std::wstring name;  // the value's name; "" for the key's default value
  std::optional<StoredValue> value;  // none: the row is the key alone
};

// The bases: keys of Windows and of its parts. A row whose base is missing
// belongs to a part that is not installed (Photo Viewer, say), and is left
// out; a base that is there may be empty, and stays all the same.
const wchar_t Classes[] = L"SOFTWARE\\Classes";
const wchar_t ClassIds[] = L"SOFTWARE\\Classes\\CLSID";
const wchar_t FileAssociations[] = L"SOFTWARE\\Classes\\SystemFileAssociations";
const wchar_t KindMap[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap";
const wchar_t PhotoViewerTypes[] =
    L"SOFTWARE\\Microsoft\\Windows Photo Viewer\\Capabilities\\FileAssociations";
// Explorer's thumbnail handler (IThumbnailProvider) and preview handler
// (IPreviewHandler) slots, and the system's handlers that draw any picture
// that WIC decodes.
const wchar_t ThumbnailSlot[] = L"{e357fccd-a995-4576-b01f-234630154e96}";
const wchar_t PictureThumbnails[] = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
const wchar_t PreviewSlot[] = L"{8895b1c6-b41f-4c1c-a562-0d564250836f}";
const wchar_t PicturePreviews[] = L"{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}";
// Below the decoder's key, the record of what registering put into keys
// that others use too.
const wchar_t SharedRecords[] = L"SharedEntries";

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

template <typename Item>
std::vector<BYTE> BytesOf(const Item* items, size_t count) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(items);
  return std::vector<BYTE>(bytes, bytes + count * sizeof(Item));
}

RegistryEntry Key(Reader reader, std::wstring base, std::wstring key) {
  return {reader, std::move(base), std::move(key), L"", std::nullopt};
}
RegistryEntry Text(Reader reader, std::wstring base, std::wstring key, std::wstring name,
                   const std::wstring& text) {
  // The stored text ends in its terminating zero.
  return {reader, std::move(base), std::move(key), std::move(name),
          StoredValue{REG_SZ, BytesOf(text.c_str(), text.size() + 1)}};
}
RegistryEntry Number(std::wstring base, std::wstring key, std::wstring name, DWORD number) {
  return {Reader::Imaging, std::move(base), std::move(key), std::move(name),
          StoredValue{REG_DWORD, BytesOf(&number, 1)}};
}
RegistryEntry Bytes(std::wstring base, std::wstring key, std::wstring name,
                    std::vector<BYTE> bytes) {
  return {Reader::Imaging, std::move(base), std::move(key), std::move(name),
          StoredValue{REG_BINARY, std::move(bytes)}};
}

// Every value and key registration writes, in the order it writes them.
std::vector<RegistryEntry> CodecRegistryEntries(const std::wstring& modulePath) {
  const Reader wic = Reader::Imaging;
  const Reader explorer = Reader::Explorer;
  const std::wstring decoder = GuidText(CLSID_PelkoKzxDecoder);
  const std::wstring server = decoder + L"\\InprocServer32";
  const std::wstring pattern = decoder + L"\\Patterns\\0";
  const std::wstring instances = std::wstring(ClassIds) + L"\\" +
                                 GuidText(CATID_WICBitmapDecoders) + L"\\Instance";
  const std::wstring extensionThumbnails = std::wstring(PELKO_WIC_EXTENSION) + L"\\ShellEx\\" +
                                           ThumbnailSlot;
  const std::wstring extensionPreviews = std::wstring(PELKO_WIC_EXTENSION) + L"\\ShellEx\\" +
                                         PreviewSlot;
  const BYTE* magic = reinterpret_cast<const BYTE*>(KZX_MAGIC);
  static_assert(sizeof KZX_MAGIC == KZX_PROBE_LENGTH, "the magic is the bytes the probe compares");

  return {
      // The decoder as a COM class.
      Text(wic, ClassIds, decoder, L"", PELKO_WIC_FRIENDLY_NAME),
      Text(wic, ClassIds, server, L"", modulePath),
      Text(wic, ClassIds, server, L"ThreadingModel", L"Both"),
      // What WIC reads of a decoder.
      Text(wic, ClassIds, decoder, L"FriendlyName", PELKO_WIC_FRIENDLY_NAME),
      Text(wic, ClassIds, decoder, L"Author", L"Tessel"),
      Text(wic, ClassIds, decoder, L"Description", L"Reads KZX pictures"),
      Text(wic, ClassIds, decoder, L"Vendor", GuidText(GUID_VendorTessel)),
      Text(wic, ClassIds, decoder, L"ContainerFormat", GuidText(GUID_ContainerFormatKzx)),
      Text(wic, ClassIds, decoder, L"Version", L"" PELKO_WIC_VERSION),
      Text(wic, ClassIds, decoder, L"MimeTypes", PELKO_WIC_MIME_TYPE),
      Text(wic, ClassIds, decoder, L"FileExtensions", PELKO_WIC_EXTENSION),
      Number(ClassIds, decoder, L"SupportAnimation", 0),
      Number(ClassIds, decoder, L"SupportChromakey", 0),
      Number(ClassIds, decoder, L"SupportLossless", 1),
      Number(ClassIds, decoder, L"SupportMultiframe", 0),
      Key(wic, ClassIds, decoder + L"\\Formats\\" + GuidText(GUID_WICPixelFormat8bppIndexed)),
      // The magic at the file's first byte is how WIC picks this decoder.
      Number(ClassIds, pattern, L"Position", 0),
      Number(ClassIds, pattern, L"Length", KZX_PROBE_LENGTH),
      Bytes(ClassIds, pattern, L"Pattern", std::vector<BYTE>(magic, magic + KZX_PROBE_LENGTH)),
      Bytes(ClassIds, pattern, L"Mask", std::vector<BYTE>(KZX_PROBE_LENGTH, 0xFF)),
      Text(wic, instances, decoder, L"CLSID", decoder),
      Text(wic, instances, decoder, L"FriendlyName", PELKO_WIC_FRIENDLY_NAME),
      // Where registering records what it put into the shared keys of the
      // rows below (RecordedKeys, RecordedValues).
      Key(explorer, ClassIds, decoder + L"\\" + SharedRecords),
      // The extension is a picture, whose thumbnail and preview Explorer
      // draws through WIC.
      Text(explorer, Classes, PELKO_WIC_EXTENSION, L"Content Type", PELKO_WIC_MIME_TYPE),
      Text(explorer, Classes, PELKO_WIC_EXTENSION, L"PerceivedType", L"image"),
      Text(explorer, Classes, extensionThumbnails, L"", PictureThumbnails),
      Text(explorer, FileAssociations, extensionThumbnails, L"", PictureThumbnails),
      Text(explorer, FileAssociations, extensionPreviews, L"", PicturePreviews),
      Text(explorer, KindMap, L"", PELKO_WIC_EXTENSION, L"picture"),
      // Photo Viewer opens the extension as it opens its own pictures.
      Text(explorer, PhotoViewerTypes, L"", PELKO_WIC_EXTENSION, L"PhotoViewer.FileAssoc.Tiff"),
  };
}

std::wstring Join(const std::wstring& base, const std::wstring& key) {
  return key.empty() ? base : base + L"\\" + key;
}

std::wstring ParentKey(const std::wstring& key) {
  const size_t parent = key.rfind(L'\\');
  return parent == std::wstring::npos ? L"" : key.substr(0, parent);
}

const wchar_t* ValueName(const std::wstring& name) {
  return name.empty() ? nullptr : name.c_str();
}

// A row whose key is named by the decoder's class id is the codec's alone;
// any other shares its key with Windows and other programs.
bool OursAlone(const RegistryEntry& entry) {
  const std::wstring decoder = GuidText(CLSID_PelkoKzxDecoder);
  return entry.key.compare(0, decoder.size(), decoder) == 0 &&
         (entry.key.size() == decoder.size() || entry.key[decoder.size()] == L'\\');
}

std::wstring DecoderKey() { return Join(ClassIds, GuidText(CLSID_PelkoKzxDecoder)); }
std::wstring Records() { return Join(DecoderKey(), SharedRecords); }
// The record of the shared keys that registering created: one value each,
// named by the key's path (the name is the record; the value holds nothing).
std::wstring RecordedKeys() { return Join(Records(), L"Keys"); }
// The record of the shared values that registering wrote: a copy of each,
// under its own name, in a key whose path below this one is its key's path.
std::wstring RecordedValues() { return Join(Records(), L"Values"); }

bool RunsUnderWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// Creates the key at `path` (and any missing above it); with `value`, sets
// the value `name` in it.
LSTATUS WriteValue(const std::wstring& path, const std::wstring& name,
                   const std::optional<StoredValue>& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  if (value) {
    status = RegSetValueExW(key, ValueName(name), 0, value->type, value->data.data(),
                            static_cast<DWORD>(value->data.size()));
  }
  RegCloseKey(key);
  return status;
}

// Reads the value `name` of the key at `path`: ERROR_FILE_NOT_FOUND where
// the key or the value is missing.
LSTATUS ReadValue(const std::wstring& path, const std::wstring& name, StoredValue* value) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) return status;
  DWORD size = 0;
  status = RegQueryValueExW(key, ValueName(name), nullptr, nullptr, nullptr, &size);
  while (status == ERROR_SUCCESS) {
    value->data.resize(size);
    status = RegQueryValueExW(key, ValueName(name), nullptr, &value->type, value->data.data(),
                              &size);
    if (status == ERROR_SUCCESS) {
      value->data.resize(size);
      break;
    }
    // Someone made it longer since it was measured: `size` is its new size.
    if (status == ERROR_MORE_DATA) status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return status;
}

void DeleteValue(const std::wstring& path, const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, ValueName(name));
    RegCloseKey(key);
  }
}

// Removes the key at `path` and everything in it; the records are ours
// alone, whatever they hold.
void DeleteKeyTree(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  std::vector<std::wstring> subkeys;
  wchar_t name[256];  // the longest key name there may be, and its zero
  for (DWORD index = 0;; ++index) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    subkeys.emplace_back(name, length);
  }
  RegCloseKey(key);
  for (const std::wstring& subkey : subkeys) DeleteKeyTree(path + L"\\" + subkey);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
}

// A registration by a version of the codec that kept no records wrote
// every row over whatever was there, and its unregistering removed them all
// and every key left empty. Over such a registration, the shared values
// that hold what we write, and the keys on the rows' paths, are taken as
// ours, so that unregistering still removes what it wrote.
bool EarlierUnrecordedRegistration() { return KeyExists(DecoderKey()) && !KeyExists(Records()); }

// Whether a shared row's value is ours: it still holds what registering
// wrote, by the record (a value someone changed since is theirs), or what
// we write, over an earlier unrecorded registration.
bool ValueIsOurs(const RegistryEntry& entry, bool adoptEarlier) {
  const std::wstring path = Join(entry.base, entry.key);
  StoredValue present, written;
  if (ReadValue(path, entry.name, &present) != ERROR_SUCCESS) return false;
  if (adoptEarlier && present == *entry.value) return true;
  return ReadValue(Join(RecordedValues(), path), entry.name, &written) == ERROR_SUCCESS &&
         present == written;
}

bool SharedKeyIsOurs(const std::wstring& path, bool adoptEarlier) {
  StoredValue record;
  return adoptEarlier || ReadValue(RecordedKeys(), path, &record) == ERROR_SUCCESS;
}

// Creates each missing key of a shared row, from its base down, recording
// it before creating it, so that no key we make goes unrecorded.
LSTATUS CreateSharedKeys(const RegistryEntry& entry, bool adoptEarlier) {
  if (entry.key.empty()) return ERROR_SUCCESS;
  for (size_t end = entry.key.find(L'\\');; end = entry.key.find(L'\\', end + 1)) {
    const std::wstring path = Join(entry.base, entry.key.substr(0, end));
    const bool exists = KeyExists(path);
    if (!exists || adoptEarlier) {
      LSTATUS status = WriteValue(RecordedKeys(), path, StoredValue{});
      if (status == ERROR_SUCCESS && !exists) status = WriteValue(path, L"", std::nullopt);
      if (status != ERROR_SUCCESS) return status;
    }
    if (end == std::wstring::npos) return ERROR_SUCCESS;
  }
}

// Writes a shared row's value where the key holds none of its name, or
// holds what we wrote before (registering again), recording a copy first;
// a value of someone else's stays as it is, and is not ours.
LSTATUS ClaimSharedEntry(const RegistryEntry& entry, bool adoptEarlier) {
  LSTATUS status = CreateSharedKeys(entry, adoptEarlier);
  if (status != ERROR_SUCCESS || !entry.value) return status;
  const std::wstring path = Join(entry.base, entry.key);
  StoredValue present;
  status = ReadValue(path, entry.name, &present);
  if (status == ERROR_SUCCESS && !ValueIsOurs(entry, adoptEarlier)) {
    // A record of ours that it no longer matches is out of date.
    DeleteValue(Join(RecordedValues(), path), entry.name);
    return ERROR_SUCCESS;
  }
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
  status = WriteValue(Join(RecordedValues(), path), entry.name, entry.value);
  if (status == ERROR_SUCCESS) status = WriteValue(path, entry.name, entry.value);
  return status;
}

// Removes the key at `path` if nothing is left in it; false when it stays.
bool RemoveIfEmpty(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return true;  // already gone
  }
  DWORD subkeys = 0, values = 0;
  const LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                         nullptr, &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || subkeys != 0 || values != 0) return false;
  return RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}

// Removes the row's key and the keys above it, up to its base, while each
// is left empty and is ours: any of a row of ours alone, of a shared row
// only those that registering created. Something already gone is no
// failure.
void RemoveLeftKeys(const RegistryEntry& entry, bool adoptEarlier) {
  const bool oursAlone = OursAlone(entry);
  for (std::wstring key = entry.key; !key.empty(); key = ParentKey(key)) {
    const std::wstring path = Join(entry.base, key);
    if (!oursAlone && !SharedKeyIsOurs(path, adoptEarlier)) return;
    if (!RemoveIfEmpty(path)) return;
  }
}

bool ForThisProcess(const RegistryEntry& entry, bool wow64) {
  return (entry.reader == Reader::Imaging || !wow64) && KeyExists(entry.base);
}

HRESULT UnregisterEntries(const std::vector<RegistryEntry>& entries, bool adoptEarlier) {
  const bool wow64 = RunsUnderWow64();
  // The shared rows first, while the records that tell ours from theirs
  // are there; then the records, which are inside the decoder's key; then
  // the rows of ours alone.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!ForThisProcess(*it, wow64) || OursAlone(*it)) continue;
    const std::wstring path = Join(it->base, it->key);
    if (it->value && ValueIsOurs(*it, adoptEarlier)) DeleteValue(path, it->name);
    RemoveLeftKeys(*it, adoptEarlier);
  }
  DeleteKeyTree(RecordedKeys());
  DeleteKeyTree(RecordedValues());
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!ForThisProcess(*it, wow64) || !OursAlone(*it)) continue;
    if (it->value) DeleteValue(Join(it->base, it->key), it->name);
    RemoveLeftKeys(*it, adoptEarlier);
  }
  return S_OK;
}

// The full path of this DLL, however long.
bool ModulePath(std::wstring* path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(CodecModule(), buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (length == 0) return false;
    if (length < buffer.size()) {
      path->assign(buffer.data(), length);
      return true;
    }
    if (buffer.size() >= 32768) return false;
    buffer.resize(buffer.size() * 2);
  }
}

HRESULT Register() {
  std::wstring path;
  if (!ModulePath(&path)) return HRESULT_FROM_WIN32(GetLastError());
  const std::vector<RegistryEntry> entries = CodecRegistryEntries(path);
  const bool wow64 = RunsUnderWow64();
  const bool adoptEarlier = EarlierUnrecordedRegistration();
  for (const RegistryEntry& entry : entries) {
    if (!ForThisProcess(entry, wow64)) continue;
    const LSTATUS status = OursAlone(entry) ? WriteValue(Join(entry.base, entry.key), entry.name,
                                                         entry.value)
                                            : ClaimSharedEntry(entry, adoptEarlier);
    if (status != ERROR_SUCCESS) {
      // Half a registration would name a decoder that cannot be found or
      // a thumbnail handler with no decoder behind it: take it all back.
      UnregisterEntries(entries, adoptEarlier);
      return HRESULT_FROM_WIN32(status);
    }
  }
  // Explorer keeps what it knows of file types, and blank thumbnails of
  // files it could not read before; tell it to look again.
  if (!wow64) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return S_OK;
}

HRESULT Unregister() {
  std::wstring path;
  // The rows' keys and names do not depend on the path; only a value does.
  ModulePath(&path);
  UnregisterEntries(CodecRegistryEntries(path), EarlierUnrecordedRegistration());
  if (!RunsUnderWow64()) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return S_OK;
}

}  // namespace

// The table is built of strings, whose memory may run out; no exception may
// leave the DLL.
STDAPI DllRegisterServer() {
  try {
    return Register();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

STDAPI DllUnregisterServer() {
  try {
    return Unregister();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
