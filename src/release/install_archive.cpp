// libarchive reads both formats; its handles and codes stay in this file.
#include "release/install_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <deque>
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

constexpr size_t kTarBlock = 512;

// The decompressed tar stream between the gzip layer and the tar reader.
// libarchive calls every tar entry type it does not know, and a contiguous
// file ('7'), a regular file; so the type flags are read from the header
// bytes themselves, which this stream keeps from the start of the current
// entry's first header on.
class TarStream {
 public:
  explicit TarStream(std::string_view gzip)
      : gzip_(archive_read_new(), archive_read_free), input_(gzip) {}

  base::Status open() {
    if (!gzip_) return base::fail("could not open the signed install archive");
    archive_read_support_filter_gzip(gzip_.get());
    archive_read_support_format_raw(gzip_.get());
    struct archive_entry* entry = nullptr;
    if (archive_read_open_memory(gzip_.get(), input_.data(), input_.size()) != ARCHIVE_OK ||
        archive_read_next_header(gzip_.get(), &entry) != ARCHIVE_OK) {
      return base::fail(libraryError(gzip_.get(), "open the signed install archive"));
    }
    return {};
  }

  // libarchive's read callback: the next decompressed block, 0 at the end.
  static la_ssize_t read(struct archive* tar, void* self, const void** buffer) {
    TarStream& stream = *static_cast<TarStream*>(self);
    const void* data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(stream.gzip_.get(), &data, &size, &offset);
    if (rc == ARCHIVE_EOF) return 0;
    if (rc != ARCHIVE_OK) {
      const char* text = archive_error_string(stream.gzip_.get());
      archive_set_error(tar, EIO, "%s", text ? text : "gzip stream error");
      return -1;
    }
    stream.blocks_.emplace_back(static_cast<const char*>(data), size);
    *buffer = stream.blocks_.back().data();
    return static_cast<la_ssize_t>(size);
  }

  // Lets go of the bytes before `offset`; the tar reader may still look at
  // the last block it was given, so that one stays.
  void keepFrom(int64_t offset) {
    while (blocks_.size() > 1 && first_ + static_cast<int64_t>(blocks_.front().size()) <= offset) {
      first_ += static_cast<int64_t>(blocks_.front().size());
      blocks_.pop_front();
    }
  }

  // The `n` bytes at `offset`, when the tar reader has read them and they
  // are still kept.
  std::optional<std::string> at(int64_t offset, size_t n) const {
    if (offset < first_) return std::nullopt;
    std::string out;
    int64_t start = first_;
    for (const std::string& block : blocks_) {
      const int64_t end = start + static_cast<int64_t>(block.size());
      if (offset < end) {
        const size_t from = static_cast<size_t>(offset - start);
        const size_t take = std::min(n - out.size(), block.size() - from);
        out.append(block, from, take);
        offset += static_cast<int64_t>(take);
        if (out.size() == n) return out;
      }
      start = end;
    }
    return std::nullopt;
  }

 private:
  ArchiveHandle gzip_;
  std::string_view input_;
  std::deque<std::string> blocks_;
  int64_t first_ = 0;  // the offset of blocks_.front()
};

// A tar number field: octal digits after optional spaces, ended by a space,
// a NUL or the field's end. The base-256 form is not for the small headers
// passed over here.
std::optional<int64_t> octalField(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  int64_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    value = value * 8 + (field[i] - '0');
  }
  if (i < field.size() && field[i] != ' ' && field[i] != '\0') return std::nullopt;
  return value;
}

// The type flag of the entry whose headers begin at `offset` and whose data
// begins at `dataStart`. A pax extended header ('x') or a long name ('L',
// 'K') describes the header after it and is passed over; any other flag is
// the entry's own, and its header must be the one right before the data,
// so that a header libarchive reads and passes over unseen (a volume label,
// a global pax header, a sparse map) is never mistaken for the entry.
std::optional<char> tarTypeFlag(const TarStream& stream, int64_t offset, int64_t dataStart) {
  while (offset < dataStart) {
    std::optional<std::string> header = stream.at(offset, kTarBlock);
    if (!header) return std::nullopt;
    const char flag = (*header)[156];
    if (flag != 'x' && flag != 'L' && flag != 'K') {
      if (offset + static_cast<int64_t>(kTarBlock) != dataStart) return std::nullopt;
      return flag;
    }
    std::optional<int64_t> size = octalField(std::string_view(*header).substr(124, 12));
    if (!size) return std::nullopt;
    const int64_t block = static_cast<int64_t>(kTarBlock);
    offset += block + (*size + block - 1) / block * block;
  }
  return std::nullopt;
}

}  // namespace

base::Result<InstallFiles> readInstallArchive(const ProductSpec& spec, std::string_view archiveName,
                                              std::string_view archive) {
  const bool zip = archiveName.ends_with(".zip");
  // A tar archive is read through its decompressed stream, whose header
  // bytes the type check needs; the stream outlives the reader it feeds.
  std::optional<TarStream> stream;
  if (!zip) {
    stream.emplace(archive);
    VARNU_CHECK(stream->open());
  }
  ArchiveHandle a(archive_read_new(), archive_read_free);
  if (!a) return base::fail("could not open the signed install archive");
  int opened;
  if (zip) {
    archive_read_support_format_zip(a.get());
    opened = archive_read_open_memory(a.get(), archive.data(), archive.size());
  } else {
    archive_read_support_format_tar(a.get());
    opened = archive_read_open(a.get(), &*stream, nullptr, TarStream::read, nullptr);
  }
  if (opened != ARCHIVE_OK) {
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
    // Zip marks folders and links in the mode it stores; a tar entry is a
    // regular file only by its type flag "0" (or NUL, its old spelling).
    bool regular = archive_entry_filetype(entry) == AE_IFREG &&
                   archive_entry_hardlink(entry) == nullptr;
    if (!zip) {
      const int64_t headers = archive_read_header_position(a.get());
      std::optional<char> flag = tarTypeFlag(*stream, headers, archive_filter_bytes(a.get(), 0));
      regular = regular && (flag == '0' || flag == '\0');
      stream->keepFrom(headers);
    }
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
