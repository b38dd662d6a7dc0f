#include "project/search/scan.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/dir_stream.h"
#include "project/git_runner/git_output.h"
#include "project/search/scan_internal.h"
#include "project/search/scan_pipeline.h"
#include "project/search/text.h"
#include "project/selection/paths.h"

namespace varnu::project {

namespace {

// Git lists shorter than this are scanned without helper threads.
constexpr size_t kHelpedListSize = 128;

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

using SharedFd = std::shared_ptr<const platform::UniqueFd>;

SharedFd openFolder(const platform::RootDir& root, const std::string& dir) {
  auto fd = root.open(dir.empty() ? "." : dir, platform::OpenMode::kReadFolder, 0,
                      platform::RootDir::kNoSymlinks);
  if (!fd) return nullptr;
  return std::make_shared<const platform::UniqueFd>(std::move(*fd));
}

size_t leafOffset(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The folders of the files a list names, each opened once (no link on the
// way) and looked at once, so that a file is opened by its last element and
// its type is known without a status query by name. The list is sorted, so
// the files of a folder and its sub-folders come together: the folders along
// the current path are all that is kept.
class FolderCache {
 public:
  explicit FolderCache(const platform::RootDir& root) : root_(root) {}

  // Fills the ticket of a file step for `path`, or leaves the step without a
  // file when its folder cannot be opened or its listing names it as anything
  // but a regular file.
  void place(std::string_view path, scanStep& step) {
    const size_t leaf = leafOffset(path);
    const std::string_view dir = path.substr(0, leaf ? leaf - 1 : 0);
    while (!stack_.empty() && !within(dir, stack_.back().dir)) stack_.pop_back();
    if (stack_.empty() || stack_.back().dir != dir) push(std::string(dir));
    const Folder& f = stack_.back();
    if (!f.fd) return;
    const std::string_view name = path.substr(leaf);
    auto it = std::lower_bound(f.entries.begin(), f.entries.end(), name,
                               [](const platform::DirEntry& e, std::string_view n) {
                                 return e.name < n;
                               });
    const bool listed = it != f.entries.end() && it->name == name;
    if (listed && it->type != platform::EntryType::kRegular) return;
    step.file = true;
    step.ticket = scanTicket{std::string(path), f.fd, leaf, listed};
  }

 private:
  struct Folder {
    std::string dir;
    SharedFd fd;  // null: it could not be opened
    std::vector<platform::DirEntry> entries;  // by name
  };

  static bool within(std::string_view dir, std::string_view folder) {
    return folder.empty() || dir == folder ||
           (dir.size() > folder.size() && dir.starts_with(folder) && dir[folder.size()] == '/');
  }

  void push(std::string dir) {
    Folder f{std::move(dir), nullptr, {}};
    f.fd = openFolder(root_, f.dir);
    if (f.fd) {
      // A partial look is fine: a name it misses has its status queried.
      (void)platform::listFolder(f.fd->get(), f.entries, platform::Listing::kQuick);
      std::sort(f.entries.begin(), f.entries.end(),
                [](const platform::DirEntry& a, const platform::DirEntry& b) {
                  return a.name < b.name;
                });
    }
    stack_.push_back(std::move(f));
  }

  const platform::RootDir& root_;
  std::vector<Folder> stack_;
};

// Git mode: the listed pieces (paths relative to the project root) in byte
// order, explicit paths first.
class GitSteps : public scanSteps {
 public:
  GitSteps(const platform::RootDir& root, std::string listing, const ExplicitPaths& explicitPaths)
      : listing_(std::move(listing)), explicit_(explicitPaths), folders_(root) {
    std::string_view all = listing_;
    while (!all.empty()) {
      size_t nul = all.find('\0');
      pieces_.push_back(all.substr(0, nul));
      if (nul == std::string_view::npos) break;
      all.remove_prefix(nul + 1);
    }
    // Git lists untracked files first, then the index: each part is sorted.
    if (!std::is_sorted(pieces_.begin(), pieces_.end())) std::sort(pieces_.begin(), pieces_.end());
    explicitPass_ = !explicit_.empty();
    // Every path enters once for good, and a path already seen is tried on
    // the end for a moment: the listing plus its longest piece always fits,
    // so the views in `seen_` never move.
    size_t longest = 0;
    for (std::string_view piece : pieces_) longest = std::max(longest, piece.size());
    asciiLowered_.reserve(listing_.size() + longest);
    seen_.reserve(pieces_.size());
  }

  // The number of listed pieces.
  size_t size() const { return pieces_.size(); }

  bool next(scanStep& step) override {
    // Explicit paths are read before any limit can exclude them; only they
    // count as entries in this pass.
    while (explicitPass_) {
      if (at_ == pieces_.size()) {
        explicitPass_ = false;
        at_ = 0;
        break;
      }
      std::string_view path = pieces_[at_++];
      std::string lower = lowerText(path);
      if (!explicit_.count(lower) || !searchPath(path) || seen_.count(lower)) continue;
      see(path);
      folders_.place(path, step);
      return true;
    }
    // Every listed piece counts as an entry, usable or not.
    if (at_ == pieces_.size()) return false;
    std::string_view path = pieces_[at_++];
    if (searchPath(path) && see(path)) folders_.place(path, step);
    return true;
  }

 private:
  // Adds the lower-cased path to the seen set; false if it was there. ASCII
  // forms (as long as the path) go into one buffer reserved for the whole
  // listing, so the set costs no allocation per path.
  bool see(std::string_view path) {
    if (isAscii(path)) {
      const size_t at = asciiLowered_.size();
      for (char c : path) asciiLowered_ += asciiLower(c);
      if (seen_.insert(std::string_view(asciiLowered_).substr(at)).second) return true;
      asciiLowered_.resize(at);
      return false;
    }
    std::string lower = lowerText(path);
    if (seen_.count(lower)) return false;
    seen_.insert(otherLowered_.emplace_back(std::move(lower)));
    return true;
  }

  std::string listing_;
  const ExplicitPaths& explicit_;
  FolderCache folders_;
  std::vector<std::string_view> pieces_;
  std::string asciiLowered_;              // never grows past its reserve
  std::deque<std::string> otherLowered_;  // stays where it is put
  std::unordered_set<std::string_view> seen_;
  bool explicitPass_ = false;
  size_t at_ = 0;
};

// Folder mode: explicit paths, then a walk of the root in byte order that
// follows no links.
class FolderSteps : public scanSteps {
 public:
  FolderSteps(const platform::RootDir& root, const ExplicitPaths& explicitPaths)
      : root_(root), explicit_(explicitPaths), folders_(root) {
    for (const auto& [lower, path] : explicit_) {
      if (searchPath(path)) named_.push_back(path);
    }
    std::sort(named_.begin(), named_.end());
  }

  bool next(scanStep& step) override {
    if (at_ < named_.size()) {
      // A path that does not exist is skipped when it is read.
      folders_.place(named_[at_++], step);
      return true;
    }
    if (!rootDone_) {
      rootDone_ = true;
      // The root counts as an entry; an error listing it ends the scan.
      auto fd = root_.open(".", platform::OpenMode::kReadFolder, 0, platform::RootDir::kNoSymlinks);
      if (!fd) {
        step.error = std::move(fd).error();
        return true;
      }
      Frame f{"", std::make_shared<const platform::UniqueFd>(std::move(*fd)), {}, 0};
      if (auto listed = platform::listFolder(f.fd->get(), f.entries); !listed) {
        step.error = std::move(listed).error();
        return true;
      }
      sortByName(f.entries);
      frames_.push_back(std::move(f));
      return true;
    }
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next == f.entries.size()) {
        frames_.pop_back();
        continue;
      }
      const platform::DirEntry& e = f.entries[f.next++];
      std::string path = f.dir.empty() ? e.name : f.dir + "/" + e.name;
      // Every entry counts; a folder the filter refuses is skipped whole.
      if (!searchPath(path)) return true;
      if (e.type == platform::EntryType::kDirectory) {
        descend(std::move(path));
      } else if (e.type == platform::EntryType::kRegular &&
                 !(!explicit_.empty() && explicit_.count(lowerText(path)))) {
        const size_t leaf = leafOffset(path);
        step.file = true;
        step.ticket = scanTicket{std::move(path), f.fd, leaf, true};
      }
      return true;
    }
    return false;
  }

 private:
  struct Frame {
    std::string dir;
    SharedFd fd;
    std::vector<platform::DirEntry> entries;
    size_t next = 0;
  };

  static void sortByName(std::vector<platform::DirEntry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) {
                return a.name < b.name;
              });
  }

  // Below the root a folder that cannot be opened is skipped, and one whose
  // listing fails is walked as far as it was read.
  void descend(std::string dir) {
    SharedFd fd = openFolder(root_, dir);
    if (!fd) return;
    Frame f{std::move(dir), std::move(fd), {}, 0};
    (void)platform::listFolder(f.fd->get(), f.entries);
    sortByName(f.entries);
    frames_.push_back(std::move(f));
  }

  const platform::RootDir& root_;
  const ExplicitPaths& explicit_;
  FolderCache folders_;
  std::vector<std::string> named_;
  size_t at_ = 0;
  bool rootDone_ = false;
  std::vector<Frame> frames_;
};

base::Result<bool> runScan(const base::Context& caller, const platform::RootDir& root,
                           const ExplicitPaths& explicitPaths, const SplitVisit& visit,
                           size_t helpers) {
  const base::Context ctx = caller.withTimeout(kScanDeadline);
  std::optional<scanPipeline> pipeline;
  auto walk = [&]() -> base::Status {
    // One Git run in the usual case. Listed relative to the current folder
    // (no --full-name), the names below it are already the project-relative
    // paths, so the work tree's prefix is not needed to strip them; each Git
    // start costs as much as the rest of a small search. Only when the
    // listing fails does the prefix query tell a work tree whose listing
    // failed from a folder outside any work tree.
    auto listed = gitOutput(ctx, root,
                            {"ls-files", "--cached", "--others", "--exclude-standard", "-z",
                             "--", "."});
    if (listed) {
      GitSteps steps(root, std::move(*listed), explicitPaths);
      // A short list is read faster than a helper thread starts, and every
      // hand-over to one waits for a free core on a busy machine.
      pipeline.emplace(ctx, root, visit, steps.size() < kHelpedListSize ? 0 : helpers);
      return pipeline->run(steps);
    }
    auto prefix = gitOutput(ctx, root, {"rev-parse", "--show-prefix"});
    if (prefix) return base::fail(std::string(kGitListFailed));
    if (ctx.done()) return base::fail(std::move(prefix).error());
    FolderSteps steps(root, explicitPaths);
    pipeline.emplace(ctx, root, visit, helpers);
    return pipeline->run(steps);
  };
  base::Status status = walk();
  // The caller's end wins, then the scan's own deadline, then what we met.
  VARNU_CHECK(caller.check());
  if (ctx.done()) return true;
  if (!status) return base::fail(std::move(status).error());
  return pipeline && pipeline->stopped();
}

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
  // Without helpers each file is looked at in its turn and taken at once, so
  // the visit runs in order with the text it was given.
  bool goOn = true;
  SplitVisit split{[&](const base::Context& c, const scannedFile& f, size_t,
                       searchScratch&) { goOn = visit(c, f); },
                   [&](const base::Context&, std::string_view, size_t) { return goOn; }};
  return runScan(ctx, root, explicitPaths, split, 0);
}

base::Result<bool> scanSplit(const base::Context& ctx, const platform::RootDir& root,
                             const ExplicitPaths& explicitPaths, const SplitVisit& visit,
                             const ScanOptions& options) {
  return runScan(ctx, root, explicitPaths, visit, options.helpers);
}

}  // namespace varnu::project
