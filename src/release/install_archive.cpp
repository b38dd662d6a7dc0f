// libarchive reads both formats; its handles and codes stay in this file.
#include "release/install_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

#include "release/layout.h"

namespace varnu::release {

namespace {

using ArchiveHandle = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

base::Unexpected unexpectedFile() {
  return base::fail("unexpected file in the signed install archive");
}

base::Error incompleteRead() { return base::Error("could not read the complete signed executable"); }

base::Error libraryError(struct archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return base::Error(std::string(what) + ": " + (text ? text : "unknown archive error"));
}

// The entry's data, at most its declared size plus one byte.
base::Result<std::string> readEntry(struct archive* a, size_t size) {
  std::string data(size + 1, '\0');
  size_t have = 0;
  while (have < data.size()) {
    la_ssize_t got = archive_read_data(a, data.data() + have, data.size() - have);
    if (got < 0) return base::fail(incompleteRead());
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  if (have != size) return base::fail(incompleteRead());
  data.resize(have);
  return data;
}

}  // namespace

base::Result<InstallFiles> readInstallArchive(const ProductSpec& spec, std::string_view archiveName,
                                              std::string_view archive) {
  const bool zip = archiveName.ends_with(".zip");
  ArchiveHandle a(archive_read_new(), archive_read_free);
  if (!a) return base::fail("could not open the signed install archive");
  if (zip) {
    archive_read_support_format_zip(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  if (archive_read_open_memory(a.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return base::fail(libraryError(a.get(), "open the signed install archive"));
  }
  std::optional<std::string> application, launcher;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return base::fail(libraryError(a.get(), "read the signed install archive"));

    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    const bool sized = archive_entry_size_is_set(entry) != 0;
    const la_int64_t size = archive_entry_size(entry);
    if (zip && sized && size > static_cast<la_int64_t>(kMaxExecutableBytes)) {
      return base::fail("signed executable exceeds the install size limit");
    }
    std::optional<std::string>* slot = name == spec.application ? &application
                                       : name == spec.launcher  ? &launcher
                                                                : nullptr;
    // A tar entry's type is its type flag; zip marks folders and links in
    // the mode it stores. Both are regular files only as mode AE_IFREG.
    const bool regular = archive_entry_filetype(entry) == AE_IFREG &&
                         archive_entry_hardlink(entry) == nullptr;
    if (!slot || slot->has_value() || !regular || !sized || size <= 0 ||
        size > static_cast<la_int64_t>(kMaxExecutableBytes)) {
      return unexpectedFile();
    }
    *slot = VARNU_TRY(readEntry(a.get(), static_cast<size_t>(size)));
  }
  if (!application || !launcher) {
    return base::fail("the signed archive lacks the application or launcher");
  }
  return InstallFiles{std::move(*application), std::move(*launcher)};
}

}  // namespace varnu::release
