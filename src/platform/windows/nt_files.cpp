#include "platform/windows/nt_files.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/unicode.h"
#include "os/windows/text.h"

namespace varnu::platform::win {

namespace {

// Information classes and flags of the native calls that the headers of
// every toolchain do not carry (Windows 10 1709 and 1809 added the two Ex
// classes; older systems and other file systems refuse them).
constexpr int kFileRenameInformation = 10;
constexpr int kFileLinkInformation = 11;
constexpr int kFileDispositionInformationEx = 64;
constexpr int kFileRenameInformationEx = 65;
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr ULONG kRenameIgnoreReadOnly = 0x40;

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION: a flag word (whose first
// byte is the ReplaceIfExists of the plain classes), the folder the name is
// relative to, and the name.
struct NameInformation {
  ULONG flags;
  HANDLE folder;
  ULONG nameBytes;
  WCHAR name[1];
};

// A status by which a system or a file system says it lacks a call, so that
// the older call is made instead.
bool unsupported(NTSTATUS status) {
  switch (static_cast<ULONG>(status)) {
    case 0xC0000002:  // STATUS_NOT_IMPLEMENTED
    case 0xC0000003:  // STATUS_INVALID_INFO_CLASS
    case 0xC000000D:  // STATUS_INVALID_PARAMETER
    case 0xC00000BB:  // STATUS_NOT_SUPPORTED
      return true;
    default:
      return false;
  }
}

NTSTATUS setNameInformation(HANDLE file, int infoClass, ULONG flags, HANDLE folder,
                            std::wstring_view name) {
  const size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<char> buffer(std::max(sizeof(NameInformation),
                                    offsetof(NameInformation, name) + bytes));
  auto* info = reinterpret_cast<NameInformation*>(buffer.data());
  info->flags = flags;
  info->folder = folder;
  info->nameBytes = static_cast<ULONG>(bytes);
  std::memcpy(info->name, name.data(), bytes);
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()),
                              static_cast<FILE_INFORMATION_CLASS>(infoClass));
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isDeviceName(std::string_view base) {
  std::string lower;
  for (char c : base) lower += asciiLower(c);
  for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (lower == device) return true;
  }
  if (!lower.starts_with("com") && !lower.starts_with("lpt")) return false;
  std::string_view number = std::string_view(lower).substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // The superscript digits one, two and three in UTF-8.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

uint64_t joined(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

int64_t nanosSince1970(const FILETIME& time) {
  // FILETIME counts 100-nanosecond ticks from 1601; unsigned arithmetic
  // wraps rather than overflows far outside the range.
  constexpr uint64_t kTicksTo1970 = 116444736000000000u;
  const uint64_t ticks = joined(time.dwHighDateTime, time.dwLowDateTime);
  return static_cast<int64_t>((ticks - kTicksTo1970) * 100u);
}

FileMode modeOf(EntryType type, DWORD attributes) {
  switch (type) {
    case EntryType::kSymlink: return 0777;
    case EntryType::kDirectory: return 0755;
    default: return (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  }
}

int setAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // times of 0: left as they are
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
    return os::lastErrorNumber();
  }
  return 0;
}

}  // namespace

int errorOfStatus(NTSTATUS status) { return os::errorNumberOf(RtlNtStatusToDosError(status)); }

int linkRefusedError() { return ELOOP; }

bool allowedName(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  // Bytes that are not UTF-8 would reach Windows as U+FFFD: another name.
  if (!base::validUtf8(name)) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos) return false;
  }
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return !isDeviceName(base);
}

int openRelative(HANDLE dir, std::wstring_view name, const RelativeOpen& how, HANDLE& out,
                 bool* created) {
  out = nullptr;
  if (name.size() * sizeof(wchar_t) > 0xFFFF) return ENAMETOOLONG;
  UNICODE_STRING unicode;
  unicode.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  unicode.Buffer = const_cast<PWSTR>(name.data());
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &unicode, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  NTSTATUS status =
      NtCreateFile(&out, how.access | SYNCHRONIZE, &object, &io, nullptr, how.attributes,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, how.disposition,
                   how.options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
                   0);
  if (!NT_SUCCESS(status)) {
    out = nullptr;
    return errorOfStatus(status);
  }
  if (created) *created = io.Information == FILE_CREATED;
  return 0;
}

int openRelative(HANDLE dir, std::string_view name, const RelativeOpen& how, HANDLE& out,
                 bool* created) {
  out = nullptr;
  if (!name.empty() && !allowedName(name)) return EINVAL;
  return openRelative(dir, std::wstring_view(os::toWide(name)), how, out, created);
}

int attributesOf(HANDLE file, DWORD& attributes) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return os::lastErrorNumber();
  }
  attributes = basic.FileAttributes;
  return 0;
}

bool isReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

EntryType entryTypeOf(DWORD attributes, DWORD reparseTag) {
  if (isReparsePoint(attributes)) {
    return IsReparseTagNameSurrogate(reparseTag) ? EntryType::kSymlink : EntryType::kOther;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryType::kOther;
  return EntryType::kRegular;
}

int statusOf(HANDLE file, FileStatus& out) {
  SetLastError(NO_ERROR);
  const DWORD kind = GetFileType(file);
  if (kind != FILE_TYPE_DISK) {
    if (kind == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return os::lastErrorNumber();
    out = FileStatus{};
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return os::lastErrorNumber();
  DWORD tag = 0;
  if (isReparsePoint(info.dwFileAttributes)) {
    FILE_ATTRIBUTE_TAG_INFO tagInfo{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tagInfo, sizeof tagInfo)) {
      return os::lastErrorNumber();
    }
    tag = tagInfo.ReparseTag;
  }
  const EntryType type = entryTypeOf(info.dwFileAttributes, tag);
  out = {.type = type,
         .mode = modeOf(type, info.dwFileAttributes),
         .size = static_cast<int64_t>(joined(info.nFileSizeHigh, info.nFileSizeLow)),
         .identity = {.device = info.dwVolumeSerialNumber,
                      .number = joined(info.nFileIndexHigh, info.nFileIndexLow)},
         .modifiedNanos = nanosSince1970(info.ftLastWriteTime)};
  return 0;
}

int setMode(HANDLE file, FileMode mode) {
  DWORD attributes = 0;
  if (int err = attributesOf(file, attributes)) return err;
  // The read-only attribute of a folder does not keep anything out of it
  // (Explorer reads it as "customised"): folders are left alone.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  const DWORD wanted = (mode & 0200) ? attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                     : attributes | FILE_ATTRIBUTE_READONLY;
  if (wanted == attributes) return 0;
  return setAttributes(file, wanted);
}

DWORD attributesForMode(FileMode mode) {
  return (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

int removeByHandle(HANDLE file) {
  // POSIX semantics take the name away at once, even while others have the
  // file open, as unlink does.
  ULONG flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
  IO_STATUS_BLOCK io{};
  NTSTATUS status = NtSetInformationFile(file, &io, &flags, sizeof flags,
                                         static_cast<FILE_INFORMATION_CLASS>(
                                             kFileDispositionInformationEx));
  if (NT_SUCCESS(status)) return 0;
  if (!unsupported(status)) return errorOfStatus(status);
  // The older call: the name goes when the last handle closes, and a
  // read-only file must first lose its attribute (given back on failure).
  DWORD attributes = 0;
  if (int err = attributesOf(file, attributes)) return err;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) {
    if (int err = setAttributes(file, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      return err;
    }
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
    int err = os::lastErrorNumber();
    if (readOnly) (void)setAttributes(file, attributes);
    return err;
  }
  return 0;
}

int renameByHandle(HANDLE file, HANDLE folder, std::wstring_view name) {
  // The native call, as for links (which have no Win32 call relative to a
  // folder at all). As rename(2): a file open elsewhere (shared for deletion)
  // and a read-only one are replaced too, where the system allows; the older
  // call replaces neither.
  NTSTATUS status =
      setNameInformation(file, kFileRenameInformationEx,
                         kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly,
                         folder, name);
  if (unsupported(status)) {
    status = setNameInformation(file, kFileRenameInformation, TRUE, folder, name);
  }
  return NT_SUCCESS(status) ? 0 : errorOfStatus(status);
}

int linkByHandle(HANDLE file, HANDLE folder, std::wstring_view name) {
  NTSTATUS status = setNameInformation(file, kFileLinkInformation, FALSE, folder, name);
  return NT_SUCCESS(status) ? 0 : errorOfStatus(status);
}

int finalPathOf(HANDLE file, std::string& out) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return os::lastErrorNumber();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n);
  }
  std::wstring_view view = path;
  std::wstring shown;
  if (view.starts_with(L"\\\\?\\UNC\\")) {
    shown = L"\\\\" + std::wstring(view.substr(8));
  } else if (view.starts_with(L"\\\\?\\")) {
    shown = view.substr(4);
  } else {
    shown = view;
  }
  out = os::programPath(shown);
  return 0;
}

int EntryReader::next(std::optional<DirEntry>& out) {
  for (;;) {
    if (at_ < filled_) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer_ + at_);
      at_ = entry->NextEntryOffset != 0 ? at_ + entry->NextEntryOffset : filled_;
      std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name == L"." || name == L"..") continue;
      // For a reparse point the listing carries its tag where extended
      // attributes' size would be.
      const DWORD tag = isReparsePoint(entry->FileAttributes) ? entry->EaSize : 0;
      out = DirEntry{os::toUtf8(name), entryTypeOf(entry->FileAttributes, tag)};
      return 0;
    }
    if (end_) {
      out.reset();
      return 0;
    }
    if (!GetFileInformationByHandleEx(dir_, FileFullDirectoryInfo, buffer_, sizeof buffer_)) {
      const DWORD err = GetLastError();
      if (err != ERROR_NO_MORE_FILES) return os::errorNumberOf(err);
      end_ = true;
      filled_ = at_ = 0;
      continue;
    }
    ++batches_;
    size_t last = 0;
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer_ + last);
      if (entry->NextEntryOffset == 0) {
        filled_ = last + offsetof(FILE_FULL_DIR_INFO, FileName) + entry->FileNameLength;
        break;
      }
      last += entry->NextEntryOffset;
    }
    at_ = 0;
  }
}

bool EntryReader::lastBatchHadRoom() const {
  constexpr size_t kLargestRecord = offsetof(FILE_FULL_DIR_INFO, FileName) + 255 * sizeof(wchar_t) + 8;
  return filled_ + kLargestRecord <= sizeof buffer_;
}

}  // namespace varnu::platform::win
