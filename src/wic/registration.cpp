// DllRegisterServer and DllUnregisterServer. Every registry value the codec
// writes is one row of CodecRegistryEntries; registering writes the rows,
// unregistering removes exactly those values and then each key of a row
// that is left empty, up to the row's base, a key of Windows that was
// there before and stays. A value we add to a key that others use too (the
// extension's key, Explorer's kind map) thus goes, and the key stays as
// long as anything of theirs is in it.
//
// The class entries go to HKLM\SOFTWARE\Classes rather than the merged
// HKEY_CLASSES_ROOT, so that unregistering never touches a user's own
// settings of the same names.
#include <windows.h>

#include <shlobj.h>
#include <wincodec.h>

#include <new>
#include <string>
#include <vector>

#include "codec_ids.h"
#include "kzxpak.h"
#include "module.h"

namespace {

enum class ValueKind { KeyOnly, Text, Number, Bytes };

// Who reads a row: WIC itself, or Explorer. Explorer is a 64-bit program on
// 64-bit Windows and reads the extension's entries from the 64-bit codec's
// registration; the 32-bit codec writes them only where it is the only one.
enum class Reader { Imaging, Explorer };

struct RegistryEntry {
  Reader reader;
  std::wstring base;  // under HKLM; never created, never removed
  std::wstring key;   // below base ("" for base itself); removed once empty
  std::wstring name;  // the value's name; "" for the key's default value
  ValueKind kind;
  std::wstring text;
  DWORD number;
  std::vector<BYTE> bytes;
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

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

RegistryEntry Key(Reader reader, std::wstring base, std::wstring key) {
  return {reader, std::move(base), std::move(key), L"", ValueKind::KeyOnly, L"", 0, {}};
}
RegistryEntry Text(Reader reader, std::wstring base, std::wstring key, std::wstring name,
                   std::wstring text) {
  return {reader, std::move(base), std::move(key), std::move(name), ValueKind::Text,
          std::move(text), 0, {}};
}
RegistryEntry Number(std::wstring base, std::wstring key, std::wstring name, DWORD number) {
  return {Reader::Imaging, std::move(base), std::move(key), std::move(name), ValueKind::Number,
          L"", number, {}};
}
RegistryEntry Bytes(std::wstring base, std::wstring key, std::wstring name,
                    std::vector<BYTE> bytes) {
  return {Reader::Imaging, std::move(base), std::move(key), std::move(name), ValueKind::Bytes,
          L"", 0, std::move(bytes)};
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

bool RunsUnderWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

LSTATUS WriteEntry(const RegistryEntry& entry) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Join(entry.base, entry.key).c_str(), 0,
                                   nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                                   nullptr);
  if (status != ERROR_SUCCESS) return status;
  const wchar_t* name = entry.name.empty() ? nullptr : entry.name.c_str();
  switch (entry.kind) {
    case ValueKind::KeyOnly:
      break;
    case ValueKind::Text:
      status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.text.c_str()),
                              static_cast<DWORD>((entry.text.size() + 1) * sizeof(wchar_t)));
      break;
    case ValueKind::Number:
      status = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&entry.number),
                              sizeof entry.number);
      break;
    case ValueKind::Bytes:
      status = RegSetValueExW(key, name, 0, REG_BINARY, entry.bytes.data(),
                              static_cast<DWORD>(entry.bytes.size()));
      break;
  }
  RegCloseKey(key);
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

// Removes the entry's value, then its key and the keys above it up to its
// base while they are empty. Something already gone is no failure.
void RemoveEntry(const RegistryEntry& entry) {
  if (entry.kind != ValueKind::KeyOnly) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Join(entry.base, entry.key).c_str(), 0, KEY_SET_VALUE,
                      &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, entry.name.empty() ? nullptr : entry.name.c_str());
      RegCloseKey(key);
    }
  }
  std::wstring key = entry.key;
  while (!key.empty() && RemoveIfEmpty(Join(entry.base, key))) {
    const size_t parent = key.rfind(L'\\');
    key = parent == std::wstring::npos ? L"" : key.substr(0, parent);
  }
}

bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

bool ForThisProcess(const RegistryEntry& entry, bool wow64) {
  return (entry.reader == Reader::Imaging || !wow64) && KeyExists(entry.base);
}

HRESULT UnregisterEntries(const std::vector<RegistryEntry>& entries) {
  const bool wow64 = RunsUnderWow64();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (ForThisProcess(*it, wow64)) RemoveEntry(*it);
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
  for (const RegistryEntry& entry : entries) {
    if (!ForThisProcess(entry, wow64)) continue;
    const LSTATUS status = WriteEntry(entry);
    if (status != ERROR_SUCCESS) {
      // Half a registration would name a decoder that cannot be found or
      // a thumbnail handler with no decoder behind it: take it all back.
      UnregisterEntries(entries);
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
  UnregisterEntries(CodecRegistryEntries(path));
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
