#include "project/search/scan.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/dir_stream.h"
#include "platform/fd_io.h"
#include "project/git/git_output.h"
#include "project/search/scan_internal.h"
#include "project/search/text.h"
#include "project/selection/paths.h"

namespace varnu::project {

namespace {

constexpr std::string_view kSkippedNames[] = {"dist",   ".venv",       ".cache",      "target",
                                              "vendor", "__pycache__", "node_modules"};

bool skippedName(std::string_view name) {
  for (std::string_view skip : kSkippedNames) {
    if (name.size() != skip.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = asciiLower(name[i]) == skip[i];
    // Non-ASCII letters never fold into these ASCII names except U+0130 and
    // U+212A, which are longer than the letters they fold to; compare those
    // through the full mapping.
    if (same) return true;
  }
  if (!isAscii(name)) {
    std::string lower = lowerText(name);
    for (std::string_view skip : kSkippedNames) {
      if (lower == skip) return true;
    }
  }
  return false;
}

class Scan {
 public:
  Scan(const base::Context& caller, const platform::RootDir& root,
       const ExplicitPaths& explicitPaths, const FileVisit& visit)
      : caller_(caller),
        ctx_(caller.withTimeout(kScanDeadline)),
        root_(root),
        explicit_(explicitPaths),
        visit_(visit),
        buffer_(new char[kScanFileCap + 1]) {}

  base::Result<bool> run() {
    base::Status status = walk();
    // The caller's end wins, then the scan's own deadline, then what we met.
    if (auto e = caller_.err()) return base::Unexpected(*e);
    if (ctx_.done()) return true;
    if (!status) return base::Unexpected(std::move(status).error());
    return stopped_;
  }

 private:
  base::Status walk() {
    auto prefix = gitOutput(ctx_, root_, {"rev-parse", "--show-prefix"});
    if (!prefix) {
      if (ctx_.done()) return base::Unexpected(std::move(prefix).error());
      return walkFolder();
    }
    std::string p = std::move(*prefix);
    while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
    return walkGit(p);
  }

  bool more() {
    if (stopped_ || ctx_.done()) {
      stopped_ = true;
      return false;
    }
    if (files_ < kScanEntryLimit && bytesRead_ < kScanByteBudget) {
      ++files_;
      return true;
    }
    stopped_ = true;
    return false;
  }

  base::Status walkGit(const std::string& prefix) {
    auto listed = gitOutput(ctx_, root_,
                            {"ls-files", "--cached", "--others", "--exclude-standard",
                             "--full-name", "-z", "--", "."});
    if (!listed) return base::fail(std::string(kGitListFailed));
    std::vector<std::string_view> pieces;
    std::string_view all = *listed;
    while (!all.empty()) {
      size_t nul = all.find('\0');
      pieces.push_back(all.substr(0, nul));
      if (nul == std::string_view::npos) break;
      all.remove_prefix(nul + 1);
    }
    std::sort(pieces.begin(), pieces.end());
    auto usable = [&](std::string_view piece) -> std::optional<std::string_view> {
      if (piece.size() < prefix.size() || piece.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
      }
      return piece.substr(prefix.size());
    };
    std::unordered_set<std::string> seen;
    if (!explicit_.empty()) {
      for (std::string_view piece : pieces) {
        if (auto e = ctx_.err()) return base::Unexpected(*e);
        auto path = usable(piece);
        if (!path) continue;
        std::string lower = lowerText(*path);
        if (!explicit_.count(lower) || !searchPath(*path) || seen.count(lower)) continue;
        if (!more()) return {};
        seen.insert(std::move(lower));
        scanFile(*path, /*knownRegular=*/false);
        if (stopped_) return {};
      }
    }
    for (std::string_view piece : pieces) {
      if (!more()) return {};
      auto path = usable(piece);
      if (!path || !searchPath(*path)) continue;
      if (!seen.insert(lowerText(*path)).second) continue;
      scanFile(*path, /*knownRegular=*/false);
    }
    return {};
  }

  base::Status walkFolder() {
    std::vector<std::string> named;
    for (const auto& [lower, path] : explicit_) named.push_back(path);
    std::sort(named.begin(), named.end());
    for (const std::string& path : named) {
      if (!searchPath(path)) continue;
      if (!more()) return {};
      scanFile(path, /*knownRegular=*/false);
      if (stopped_) return {};
    }
    if (!more()) return {};
    return walkDir("");
  }

  // Visits the entries of the folder `dir` ("" for the root) in byte order.
  base::Status walkDir(const std::string& dir) {
    auto fd = root_.open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY, 0,
                         platform::RootDir::kNoSymlinks);
    if (!fd) {
      if (dir.empty()) return base::Unexpected(std::move(fd).error());
      return {};
    }
    // A listing error ends the walk only at the root; deeper, the entries
    // read so far are walked and the rest of that folder is skipped.
    std::vector<platform::DirEntry> entries;
    auto listed = platform::DirStream::adopt(std::move(*fd), "read folder");
    if (!listed) {
      if (dir.empty()) return base::Unexpected(std::move(listed).error());
      return {};
    }
    for (;;) {
      auto entry = listed->next();
      if (!entry) {
        if (dir.empty()) return base::Unexpected(std::move(entry).error());
        break;
      }
      if (!*entry) break;
      entries.push_back(std::move(**entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) {
                return a.name < b.name;
              });
    for (const platform::DirEntry& e : entries) {
      if (!more()) return {};
      std::string path = dir.empty() ? e.name : dir + "/" + e.name;
      if (!searchPath(path)) continue;
      if (e.type == platform::EntryType::kDirectory) {
        VARNU_CHECK(walkDir(path));
        if (stopped_) return {};
      } else if (e.type == platform::EntryType::kRegular) {
        if (!explicit_.empty() && explicit_.count(lowerText(path))) continue;
        scanFile(path, /*knownRegular=*/true);
      }
    }
    return {};
  }

  // Opens, reads and visits one file; a file that cannot be opened is skipped.
  void scanFile(std::string_view path, bool knownRegular) {
    std::string name(path);
    // A FIFO, device or socket is never opened: opening a FIFO could block or
    // release a writer waiting on the other end. The status query follows no
    // final link; the open below refuses links anywhere on the way.
    if (!knownRegular) {
      auto st = platform::lstatAt(root_.fd(), name);
      if (!st || !S_ISREG(st->st_mode)) return;
    }
    // The same checks as openProjectSource: an approved path (searchPath holds
    // it), no link anywhere on the way, a regular file once open. O_NONBLOCK
    // keeps a name swapped for a FIFO after the check from blocking the open.
    auto file = root_.open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0,
                           platform::RootDir::kNoSymlinks);
    if (!file) return;
    auto status = platform::statFd(file->get());
    if (!status || !S_ISREG(status->st_mode)) return;
    const struct stat& info = *status;

    const uint64_t left = kScanByteBudget - bytesRead_;
    const size_t cap = static_cast<size_t>(std::min<uint64_t>(kScanFileCap, left));
    scannedFile f;
    f.path = path;
    if (info.st_size >= 0 && static_cast<uint64_t>(info.st_size) <= cap) {
      size_t got = 0;
      bool ok = true;
      // A read of a regular file comes back short only at its end, so a read
      // that ends at or beyond the reported size needs no second call to see
      // the end; one that stops before it is continued.
      while (got < cap + 1) {
        auto n = platform::readSome(file->get(), buffer_.get() + got, cap + 1 - got);
        if (!n) {
          ok = false;
          break;
        }
        if (*n == 0) break;
        got += *n;
        if (got >= static_cast<size_t>(info.st_size) && got < cap + 1) break;
      }
      bytesRead_ += got;
      std::string_view text(buffer_.get(), got);
      if (ok && got <= cap) {
        TextCheck check = checkText(text);
        if (check.valid) {
          f.text = text;
          f.readable = true;
          f.foldsToAscii = check.foldsToAscii;
        }
      }
    }
    file->reset();
    if (!visit_(ctx_, f)) stopped_ = true;
  }

  base::Context caller_;
  base::Context ctx_;
  const platform::RootDir& root_;
  const ExplicitPaths& explicit_;
  const FileVisit& visit_;
  std::unique_ptr<char[]> buffer_;
  size_t files_ = 0;
  uint64_t bytesRead_ = 0;
  bool stopped_ = false;
};

}  // namespace

bool searchPath(std::string_view path) {
  if (!ApprovedPath(path) || !validContent(path)) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (skippedName(path.substr(start, slash - start))) return false;
    start = slash + 1;
  }
  return true;
}

base::Result<bool> scanSources(const base::Context& ctx, const platform::RootDir& root,
                               const ExplicitPaths& explicitPaths, const ScanVisit& visit) {
  return scanFiles(ctx, root, explicitPaths, [&](const base::Context& c, const scannedFile& f) {
    return visit(c, f.path, f.text, f.readable);
  });
}

base::Result<bool> scanFiles(const base::Context& ctx, const platform::RootDir& root,
                             const ExplicitPaths& explicitPaths, const FileVisit& visit) {
  return Scan(ctx, root, explicitPaths, visit).run();
}

}  // namespace varnu::project
