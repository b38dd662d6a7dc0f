/*
 * Opens, checks and reads project files through the confined root and turns them into snapshots.
 * Gather parses each argument and passes it down through readSelection and readSource to
 * openProjectSource, where the name is approved first, the path and its parents are queried next,
 * and the file is opened last. The text is validated before a snapshot is built, and a line range
 * is cut from the whole text only after that. Nothing is remembered between calls.
 */
#include "project/selection/project_files.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <utility>

#include "base/quote.h"
#include "platform/fd_io.h"

namespace varnu::project {

namespace {

base::Unexpected notRegularUnderRoot(std::string_view path) {
  return base::fail("path must be a regular file under the working directory: " +
                    base::quote(path));
}

// "%x" of a signed value: a minus sign before the magnitude.
std::string signedHex(int64_t v) {
  char buf[24];
  // Negating after the conversion to unsigned is defined for every value, even the most negative
  // one, whose magnitude has no signed form. So -255 becomes 255 and prints as "-ff".
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::snprintf(buf, sizeof buf, "%s%" PRIx64, v < 0 ? "-" : "", magnitude);
  return buf;
}

}  // namespace

base::Status checkSourceLinks(const platform::RootDir& root, std::string_view path) {
  bool leaf = true;
  // Walks from the full path up to its topmost folder: "a/b/c.py" is queried as "a/b/c.py", "a/b"
  // and "a". Only the first must be a regular file, the rest must be directories.
  for (std::string_view name = path; !name.empty() && name != ".";) {
    auto status = root.status(name);
    // A folder link on the way that leads outside the project is a link all
    // the same: the same message as for one that stays inside.
    if (!status && base::errorIs(status.error(), base::ErrorKind::kOutsideRoot)) {
      return notRegularUnderRoot(path);
    }
    if (!status) return base::fail(std::move(status).error());
    const platform::EntryType want =
        leaf ? platform::EntryType::kRegular : platform::EntryType::kDirectory;
    if (status->type != want) return notRegularUnderRoot(path);
    leaf = false;
    size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) break;
    name = name.substr(0, slash);
  }
  return {};
}

base::Result<OpenSource> openCheckedSource(const platform::RootDir& root,
                                           std::string_view path) {
  auto couldNotOpen = [&] {
    return base::fail("could not open regular file " + base::quote(path));
  };
  // A name swapped for a pipe after the checks must not hang the open; it is
  // refused below as not regular.
  auto file = root.open(path, platform::OpenMode::kReadPlain, 0, platform::RootDir::kNoSymlinks);
  if (!file) return base::fail(std::move(file).error());
  // The status comes from the descriptor, not the name, so it describes the object that will be
  // read even if the name changes after the open.
  auto info = platform::fileStatus(file->get());
  if (!info || info->type != platform::EntryType::kRegular) return couldNotOpen();
  return OpenSource{std::move(*file), *info};
}

base::Result<OpenSource> openProjectSource(const platform::RootDir& root,
                                           std::string_view path) {
  if (!ApprovedPath(path)) return base::fail("cannot share path " + base::quote(path));
  VARNU_CHECK(checkSourceLinks(root, path));
  return openCheckedSource(root, path);
}

base::Result<Snapshot> readSource(const platform::RootDir& root, std::string_view path,
                                  size_t limit) {
  OpenSource src = VARNU_TRY(openProjectSource(root, path));
  // One byte beyond the limit is requested, so that a file of exactly 24576 bytes passes while a
  // longer one shows up as 24577 and is refused without being read to its end.
  auto text = platform::readUpTo(src.file.get(), limit + 1);
  src.file.reset();
  if (!text) return base::fail(std::move(text).error());
  if (text->size() > limit || !validContent(*text)) {
    return base::fail(base::quote(path) + " must contain UTF-8 text and be at most " +
                      std::to_string(limit) + " bytes");
  }
  Snapshot snap;
  snap.Path = std::string(path);
  snap.Content = std::move(*text);
  snap.mode = src.info.mode & 0777;
  return snap;
}

base::Result<Snapshot> readSelection(const platform::RootDir& root, const fileSelection& sel) {
  // A start of 0 stands for the whole file. A range may come from a much larger file because only
  // the cut text has to meet the sending limits, which excerpt applies.
  if (sel.start == 0) return readSource(root, sel.path, kWholeFileLimit);
  Snapshot whole = VARNU_TRY(readSource(root, sel.path, kRangeFileLimit));
  return whole.excerpt(sel.start, sel.end);
}

base::Result<Snapshot> ReadSelection(const platform::RootDir& root, std::string_view argument) {
  fileSelection sel = VARNU_TRY(parseSelection(argument));
  return readSelection(root, sel);
}

base::Result<std::vector<Snapshot>> Gather(const platform::RootDir& root,
                                           const std::vector<std::string>& arguments) {
  std::vector<Snapshot> out;
  std::map<std::string, std::pair<int64_t, int64_t>> seen;
  for (const auto& argument : arguments) {
    fileSelection sel = VARNU_TRY(parseSelection(argument));
    std::string key = lowerPath(sel.path);
    // Repeats are looked up before the count is tested, so a repeat still passes when eight files
    // are held. After "a.py:1-5", "A.py:1-5" is skipped and "A.py:2-5" fails.
    if (auto it = seen.find(key); it != seen.end()) {
      if (it->second == std::make_pair(sel.start, sel.end)) continue;
      return base::fail("choose one selection for " + base::quote(sel.path));
    }
    if (out.size() >= kMaxSelectedFiles) return base::fail("select at most eight files");
    out.push_back(VARNU_TRY(readSelection(root, sel)));
    seen.emplace(std::move(key), std::make_pair(sel.start, sel.end));
  }
  return out;
}

std::string fileIdentity(const platform::FileStatus& info) {
  // The 64-bit file number is printed as two halves: 0x500000002 gives "5:2".
  const uint64_t number = info.identity.number;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%" PRIx64 ":%" PRIx64 ":%" PRIx64 ":", info.identity.device,
                number >> 32, number & 0xffffffffu);
  return std::string(buf) + signedHex(info.modifiedNanos);
}

base::Result<std::string> CanonicalRoot(const platform::RootDir& root) {
  return root.canonicalPath();
}

}  // namespace varnu::project
