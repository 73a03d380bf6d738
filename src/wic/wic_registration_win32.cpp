// DllRegisterServer, DllUnregisterServer and DllInstall: the keys by
// which WIC finds the decoder without being told (its class, the decoder
// category's instance, the signature pattern) and those by which Explorer
// takes .zbm files for pictures (the photo thumbnail handler, the perceived
// type, the content type, the kind).
//
// Machine-wide (HKLM\Software\Classes) when the caller may write there,
// per user (HKCU\Software\Classes) otherwise, or when DllInstall is given
// "user" (regsvr32 /n /i:user). The kind map has no per-user place and is
// written machine-wide only. Removal takes away exactly what registration
// writes: a value of .zbm that another program has set to something else,
// the association's default, and the .zbm key itself while it holds
// anything else, stay. So do the keys above the codec's own (CLSID, the
// decoder category's Instance, MIME\Database\Content Type, .zbm\ShellEx)
// that were there before the registration; those it made (a user's
// classes often lack them all) go when nothing else is left in them. The
// kind map is read by 64-bit Explorer: the 32-bit DLL writes it into the
// 64-bit view.
#include <wincodec.h>

#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "wic/wic_ids.h"
#include "wic/wic_module.h"

namespace {

constexpr wchar_t kClasses[] = L"Software\\Classes";
constexpr wchar_t kDecoderCategoryInstance[] = L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\";
constexpr wchar_t kPixelFormat24bppBgr[] = L"{6FDDC324-4E03-4BFE-B185-3D77768DC90C}";
// Explorer's thumbnail extractor key, and the photo thumbnail handler that
// serves every WIC format.
constexpr wchar_t kThumbnailShellEx[] = L"ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
constexpr wchar_t kPhotoThumbnailHandler[] = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
constexpr wchar_t kKindMap[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap";
constexpr wchar_t kContentTypeKey[] = L"MIME\\Database\\Content Type\\";
#define Q4V_TEXT2(x) #x
#define Q4V_TEXT(x) Q4V_TEXT2(x)
// The project's version, as the DLL's version resource gives it.
constexpr wchar_t kCodecVersion[] = L"" Q4V_TEXT(Q4V_VERSION_MAJOR) "." Q4V_TEXT(Q4V_VERSION_MINOR) "." Q4V_TEXT(
    Q4V_VERSION_PATCH) ".0";
constexpr wchar_t kSpecVersion[] = L"1.0.0.0";

std::wstring DecoderKey() { return std::wstring(L"CLSID\\") + kZbmDecoderClsidText; }
std::wstring InstanceKey() { return std::wstring(kDecoderCategoryInstance) + kZbmDecoderClsidText; }
std::wstring ThumbnailKey() { return std::wstring(kZbmExtension) + L"\\" + kThumbnailShellEx; }
std::wstring ContentTypeKey() { return kContentTypeKey + std::wstring(kZbmMimeType); }

// The deepest keys registration writes, under the classes: every key it
// makes lies along one of these paths.
std::vector<std::wstring> OwnKeys() { return {DecoderKey(), InstanceKey(), ThumbnailKey(), ContentTypeKey()}; }

// The keys registration made where they were missing, each the first one
// of an own key's path that was not there (what lies below it is made
// too): kept in the decoder's key from the first registration to the
// removal, as REG_MULTI_SZ.
constexpr wchar_t kMadeKeysValue[] = L"MadeKeys";

// Where the classes go: HKLM's or HKCU's Software\Classes, open for
// writing; machine tells which.
struct Classes {
  HKEY key = nullptr;
  bool machine = false;
};

LSTATUS OpenClasses(bool perUser, Classes* classes) {
  const REGSAM access = KEY_READ | KEY_WRITE;
  classes->machine = !perUser;
  LSTATUS status = ERROR_ACCESS_DENIED;
  if (!perUser) status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClasses, 0, access, &classes->key);
  if (status == ERROR_ACCESS_DENIED) {
    classes->machine = false;
    status = RegCreateKeyExW(HKEY_CURRENT_USER, kClasses, 0, nullptr, 0, access, nullptr, &classes->key, nullptr);
  }
  return status;
}

// One value under root\key, the key made when missing. view: 0, or
// KEY_WOW64_64KEY for a key that only the 64-bit view holds for Explorer.
LSTATUS SetValue(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size,
                 REGSAM view = 0) {
  HKEY opened = nullptr;
  LSTATUS status =
      RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &opened, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(opened);
  return status;
}

LSTATUS SetText(HKEY root, const std::wstring& key, const wchar_t* name, const wchar_t* text, REGSAM view = 0) {
  return SetValue(root, key, name, REG_SZ, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)), view);
}

LSTATUS SetNumber(HKEY root, const std::wstring& key, const wchar_t* name, DWORD number) {
  return SetValue(root, key, name, REG_DWORD, &number, sizeof number);
}

LSTATUS MakeKey(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  const LSTATUS status = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &opened, nullptr);
  if (status == ERROR_SUCCESS) RegCloseKey(opened);
  return status;
}

// Removes root\key's value name when it still holds text (another
// program's text there stays).
LSTATUS RemoveOwnValue(HKEY root, const std::wstring& key, const wchar_t* name, const wchar_t* text,
                       REGSAM view = 0) {
  HKEY opened = nullptr;
  LSTATUS status = RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE | view, &opened);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  wchar_t held[128] = {};
  DWORD size = sizeof held - sizeof(wchar_t);
  if (RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, held, &size) == ERROR_SUCCESS &&
      wcscmp(held, text) == 0)
    status = RegDeleteValueW(opened, name);
  RegCloseKey(opened);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Removes root\key when it holds neither values nor keys; gone (when
// given) tells whether the key is not there afterwards.
LSTATUS RemoveKeyIfEmpty(HKEY root, const std::wstring& key, bool* gone = nullptr) {
  HKEY opened = nullptr;
  bool removed = false;
  LSTATUS status = RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened);
  if (status == ERROR_SUCCESS) {
    DWORD keys = 0, values = 0;
    status = RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr, nullptr,
                              nullptr, nullptr);
    RegCloseKey(opened);
    if (status == ERROR_SUCCESS && keys == 0 && values == 0) {
      status = RegDeleteKeyW(root, key.c_str());
      removed = status == ERROR_SUCCESS;
    }
  }
  if (status == ERROR_FILE_NOT_FOUND) {
    removed = true;
    status = ERROR_SUCCESS;
  }
  if (gone != nullptr) *gone = removed;
  return status;
}

// The first key along path (under root) that is not there, in missing;
// empty when every one is.
LSTATUS FirstMissingKey(HKEY root, const std::wstring& path, std::wstring* missing) {
  missing->clear();
  for (size_t end = path.find(L'\\');; end = path.find(L'\\', end + 1)) {
    const std::wstring key = path.substr(0, end);
    HKEY opened = nullptr;
    const LSTATUS status = RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened);
    if (status == ERROR_FILE_NOT_FOUND) {
      *missing = key;
      return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) return status;
    RegCloseKey(opened);
    if (end == std::wstring::npos) return ERROR_SUCCESS;
  }
}

// Whether key is one of made or lies below one (names compared without
// case, as the registry does).
bool IsMade(const std::wstring& key, const std::vector<std::wstring>& made) {
  for (const std::wstring& top : made)
    if (key.size() >= top.size() && _wcsnicmp(key.c_str(), top.c_str(), top.size()) == 0 &&
        (key.size() == top.size() || key[top.size()] == L'\\'))
      return true;
  return false;
}

// The keys an earlier registration made, as the decoder's key keeps them;
// none when it keeps none (or something else under that name). The text
// is read into a buffer of the size the registry reports with two ends
// of its own past it, again while the value grows in between.
LSTATUS ReadMadeKeys(HKEY classes, std::vector<std::wstring>* made) {
  made->clear();
  const std::wstring decoder = DecoderKey();
  std::vector<wchar_t> text;
  LSTATUS status = ERROR_MORE_DATA;
  for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt) {
    DWORD size = 0;
    status = RegGetValueW(classes, decoder.c_str(), kMadeKeysValue, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) break;
    text.assign(size / sizeof(wchar_t) + 3, L'\0');
    size = static_cast<DWORD>((text.size() - 2) * sizeof(wchar_t));
    status = RegGetValueW(classes, decoder.c_str(), kMadeKeysValue, RRF_RT_REG_MULTI_SZ, nullptr, text.data(), &size);
  }
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  for (const wchar_t* key = text.data(); *key != L'\0'; key += wcslen(key) + 1) made->emplace_back(key);
  return ERROR_SUCCESS;
}

// Adds to made the keys this registration is about to make, and keeps the
// whole list in the decoder's key (made first of all).
LSTATUS WriteMadeKeys(HKEY classes, std::vector<std::wstring>* made) {
  for (const std::wstring& own : OwnKeys()) {
    std::wstring missing;
    const LSTATUS status = FirstMissingKey(classes, own, &missing);
    if (status != ERROR_SUCCESS) return status;
    if (!missing.empty() && !IsMade(missing, *made)) made->push_back(missing);
  }
  std::wstring text;
  for (const std::wstring& key : *made) text.append(key).push_back(L'\0');
  text.push_back(L'\0');
  return SetValue(classes, DecoderKey(), kMadeKeysValue, REG_MULTI_SZ, text.data(),
                  static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

// Removes the keys along path, from its end up, that registration made
// and that are left empty; stops at the first one that stays.
LSTATUS RemoveMadeKeys(HKEY classes, std::wstring path, const std::vector<std::wstring>& made) {
  while (IsMade(path, made)) {
    bool gone = false;
    const LSTATUS status = RemoveKeyIfEmpty(classes, path, &gone);
    const size_t parent = path.rfind(L'\\');
    if (status != ERROR_SUCCESS || !gone || parent == std::wstring::npos) return status;
    path.resize(parent);
  }
  return ERROR_SUCCESS;
}

// Removes root\key with everything under it.
LSTATUS RemoveTree(HKEY root, const std::wstring& key) {
  const LSTATUS status = RegDeleteTreeW(root, key.c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// The decoder's class and its place in the decoder category.
LSTATUS WriteDecoderKeys(HKEY classes, const wchar_t* dllPath) {
  const std::wstring decoder = DecoderKey();
  const std::wstring pattern = decoder + L"\\Patterns\\0";
  const BYTE mask[sizeof kZbmPattern] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const struct {
    const wchar_t* name;
    const wchar_t* text;
  } texts[] = {
      {nullptr, kZbmDecoderName},
      {L"FriendlyName", kZbmDecoderName},
      {L"Author", kZbmCodecAuthor},
      {L"Vendor", kZbmCodecVendorText},
      {L"ContainerFormat", kZbmContainerFormatText},
      {L"Version", kCodecVersion},
      {L"SpecVersion", kSpecVersion},
      {L"ColorManagementVersion", kSpecVersion},
      {L"FileExtensions", kZbmExtension},
      {L"MimeTypes", kZbmMimeType},
  };
  const struct {
    const wchar_t* name;
    DWORD number;
  } numbers[] = {
      {L"SupportAnimation", 0},
      {L"SupportChromakey", 0},
      {L"SupportLossless", 1},
      {L"SupportMultiframe", 0},
  };
  LSTATUS status = ERROR_SUCCESS;
  for (const auto& text : texts)
    if (status == ERROR_SUCCESS) status = SetText(classes, decoder, text.name, text.text);
  for (const auto& number : numbers)
    if (status == ERROR_SUCCESS) status = SetNumber(classes, decoder, number.name, number.number);
  if (status == ERROR_SUCCESS) status = SetText(classes, decoder + L"\\InprocServer32", nullptr, dllPath);
  if (status == ERROR_SUCCESS) status = SetText(classes, decoder + L"\\InprocServer32", L"ThreadingModel", L"Both");
  if (status == ERROR_SUCCESS) status = MakeKey(classes, decoder + L"\\Formats\\" + kPixelFormat24bppBgr);
  if (status == ERROR_SUCCESS) status = SetNumber(classes, pattern, L"Position", 0);
  if (status == ERROR_SUCCESS) status = SetNumber(classes, pattern, L"Length", sizeof kZbmPattern);
  if (status == ERROR_SUCCESS) status = SetValue(classes, pattern, L"Pattern", REG_BINARY, kZbmPattern, sizeof kZbmPattern);
  if (status == ERROR_SUCCESS) status = SetValue(classes, pattern, L"Mask", REG_BINARY, mask, sizeof mask);
  if (status == ERROR_SUCCESS) status = SetNumber(classes, pattern, L"EndOfStream", 0);
  if (status == ERROR_SUCCESS) status = SetText(classes, InstanceKey(), L"CLSID", kZbmDecoderClsidText);
  if (status == ERROR_SUCCESS) status = SetText(classes, InstanceKey(), L"FriendlyName", kZbmDecoderName);
  return status;
}

// What Explorer reads of .zbm: a picture, its content type, the photo
// thumbnail handler; and of the content type, its extension.
LSTATUS WriteExplorerKeys(const Classes& classes) {
  const std::wstring extension = kZbmExtension;
  LSTATUS status = SetText(classes.key, extension, L"PerceivedType", L"image");
  if (status == ERROR_SUCCESS) status = SetText(classes.key, extension, L"Content Type", kZbmMimeType);
  if (status == ERROR_SUCCESS) status = SetText(classes.key, ThumbnailKey(), nullptr, kPhotoThumbnailHandler);
  if (status == ERROR_SUCCESS) status = SetText(classes.key, ContentTypeKey(), L"Extension", kZbmExtension);
  if (status == ERROR_SUCCESS && classes.machine)
    status = SetText(HKEY_LOCAL_MACHINE, kKindMap, kZbmExtension, L"picture", KEY_WOW64_64KEY);
  return status;
}

// The keys of Explorer's that hold the codec's values go when those were
// all they held; the keys above them as far as registration made them.
LSTATUS RemoveExplorerKeys(const Classes& classes) {
  const std::wstring extension = kZbmExtension;
  LSTATUS status = RemoveOwnValue(classes.key, ThumbnailKey(), nullptr, kPhotoThumbnailHandler);
  if (status == ERROR_SUCCESS) status = RemoveKeyIfEmpty(classes.key, ThumbnailKey());
  if (status == ERROR_SUCCESS) status = RemoveOwnValue(classes.key, extension, L"PerceivedType", L"image");
  if (status == ERROR_SUCCESS) status = RemoveOwnValue(classes.key, extension, L"Content Type", kZbmMimeType);
  if (status == ERROR_SUCCESS) status = RemoveOwnValue(classes.key, ContentTypeKey(), L"Extension", kZbmExtension);
  if (status == ERROR_SUCCESS) status = RemoveKeyIfEmpty(classes.key, ContentTypeKey());
  if (status == ERROR_SUCCESS && classes.machine)
    status = RemoveOwnValue(HKEY_LOCAL_MACHINE, kKindMap, kZbmExtension, L"picture", KEY_WOW64_64KEY);
  return status;
}

// The DLL's own path, of any length Windows gives.
bool ModulePath(std::wstring* path) {
  for (DWORD size = MAX_PATH + 1; size <= 65536; size *= 2) {
    path->assign(size, L'\0');
    const DWORD length = GetModuleFileNameW(CodecModule(), &(*path)[0], size);
    if (length == 0) return false;
    if (length < size) {
      path->resize(length);
      return true;
    }
  }
  return false;
}

HRESULT Register(bool perUser) {
  std::wstring path;
  try {
    if (!ModulePath(&path)) return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  Classes classes;
  LSTATUS status = OpenClasses(perUser, &classes);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  try {
    std::vector<std::wstring> made;
    status = ReadMadeKeys(classes.key, &made);
    if (status == ERROR_SUCCESS) status = WriteMadeKeys(classes.key, &made);
    if (status == ERROR_SUCCESS) status = WriteDecoderKeys(classes.key, path.c_str());
    if (status == ERROR_SUCCESS) status = WriteExplorerKeys(classes);
  } catch (const std::bad_alloc&) {
    status = ERROR_OUTOFMEMORY;
  }
  RegCloseKey(classes.key);
  return HRESULT_FROM_WIN32(status);
}

HRESULT Unregister(bool perUser) {
  Classes classes;
  LSTATUS status = OpenClasses(perUser, &classes);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  try {
    std::vector<std::wstring> made;
    status = ReadMadeKeys(classes.key, &made);
    if (status == ERROR_SUCCESS) status = RemoveTree(classes.key, DecoderKey());
    if (status == ERROR_SUCCESS) status = RemoveTree(classes.key, InstanceKey());
    if (status == ERROR_SUCCESS) status = RemoveExplorerKeys(classes);
    for (const std::wstring& own : OwnKeys())
      if (status == ERROR_SUCCESS) status = RemoveMadeKeys(classes.key, own, made);
  } catch (const std::bad_alloc&) {
    status = ERROR_OUTOFMEMORY;
  }
  RegCloseKey(classes.key);
  return HRESULT_FROM_WIN32(status);
}

}  // namespace

STDAPI DllRegisterServer() { return Register(false); }

STDAPI DllUnregisterServer() { return Unregister(false); }

// regsvr32 /i:user (and /u /i:user) registers per user whatever the rights.
STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
  const bool perUser = commandLine != nullptr && _wcsicmp(commandLine, L"user") == 0;
  return install ? Register(perUser) : Unregister(perUser);
}
