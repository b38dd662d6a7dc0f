// The scan over real folders and real Git repositories: the path filter,
// Git mode in a sub-folder, links, FIFOs and devices, explicit paths, the
// budgets, and the same outcome whether or not a helper thread reads ahead.
#include "project/search/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "project/search/context_ranking.h"
#include "project/search/query_search.h"
#include "project/search/text_search.h"
#include "support/fixtures.h"

namespace varnu::project {
namespace {

const base::Context kBg = base::Context::background();

struct Visit {
  std::string path;
  std::string text;
  bool readable;
  bool operator==(const Visit&) const = default;
};

struct Scanned {
  std::vector<Visit> visits;
  bool limited = false;
};

Scanned scan(const std::string& dir, const ExplicitPaths& paths = {}) {
  auto root = platform::RootDir::open(dir);
  EXPECT_TRUE(root);
  Scanned out;
  auto r = scanSources(kBg, *root, paths,
                       [&](const base::Context&, std::string_view p, std::string_view t, bool ok) {
                         out.visits.push_back({std::string(p), std::string(t), ok});
                         return true;
                       });
  EXPECT_TRUE(r) << r.error().message();
  if (r) out.limited = *r;
  return out;
}

std::vector<std::string> paths(const Scanned& s) {
  std::vector<std::string> out;
  for (const auto& v : s.visits) out.push_back(v.path);
  return out;
}

TEST(SearchPath, Filter) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"src/app.go", true},        {"node_modules/x/a.js", false}, {"a/Vendor/b.go", false},
      {"DIST/x", false},           {"target", false},              {"src/target.rs", true},
      {"a/.venv/b", false},        {"__pycache__/m.pyc", false},  {".cache/x", false},
      {".env", false},             {".git/config", false},        {"/abs", false},
      {"a\x1b.txt", false},        {"distant/x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(searchPath(c.path), c.ok);
  }
}

TEST(Scan, FolderModeWalksInByteOrderAndSkipsLinksAndFilteredFolders) {
  testing::TempDir dir;
  testing::TempDir outside;
  testing::writeFile(outside.path() + "/secret.txt", "outside\n");
  testing::writeFile(dir.path() + "/b/z.txt", "z\n");
  testing::writeFile(dir.path() + "/B.txt", "B\n");
  testing::writeFile(dir.path() + "/a.txt", "a\n");
  testing::writeFile(dir.path() + "/node_modules/m.js", "m\n");
  testing::writeFile(dir.path() + "/bad.bin", std::string("x\0y", 3));
  testing::writeFile(dir.path() + "/bad.utf8", "\xff\n");
  ASSERT_EQ(::symlink((outside.path() + "/secret.txt").c_str(), (dir.path() + "/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir.path() + "/linkdir").c_str()), 0);
  Scanned s = scan(dir.path());
  EXPECT_EQ(s.visits, (std::vector<Visit>{{"B.txt", "B\n", true},
                                          {"a.txt", "a\n", true},
                                          {"b/z.txt", "z\n", true},
                                          {"bad.bin", "", false},
                                          {"bad.utf8", "", false}}));
  EXPECT_FALSE(s.limited);
}

// A FIFO watched for opens. The kernel queues the open event before open(2)
// returns, so once a scan has returned, every open it made is in the queue:
// no waiting is needed to see it. A writer blocked in open(2) keeps a scan
// that opened the FIFO for reading from hanging (its own open reports only
// once a reader came, which is the fault already).
class BlockedWriter {
 public:
  explicit BlockedWriter(std::string fifo) : fifo_(std::move(fifo)) {
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch_, 0);
    EXPECT_GE(::inotify_add_watch(watch_, fifo_.c_str(), IN_OPEN), 0);
    thread_ = std::thread([this] {
      int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    });
  }
  ~BlockedWriter() {
    int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (fd >= 0) ::close(fd);
    if (watch_ >= 0) ::close(watch_);
  }
  // Whether anything has opened the FIFO since the last call.
  bool opened() {
    alignas(inotify_event) char buf[4096];
    return ::read(watch_, buf, sizeof buf) > 0;
  }

 private:
  std::string fifo_;
  int watch_ = -1;
  std::thread thread_;
};

TEST(Scan, FifosAreNeverOpenedInEitherMode) {
  testing::TempDir dir;
  testing::writeFile(dir.path() + "/a.txt", "a\n");
  {
    BlockedWriter w(dir.path() + "/pipe.txt");
    Scanned s = scan(dir.path());
    EXPECT_EQ(paths(s), std::vector<std::string>{"a.txt"});
    EXPECT_FALSE(w.opened());
    // Named explicitly, it is still not opened.
    s = scan(dir.path(), {{"pipe.txt", "pipe.txt"}});
    EXPECT_FALSE(w.opened());
  }
  testing::ProjectFixture git(true);
  git.write("tracked.txt", "t\n");
  git.git({"add", "tracked.txt"});
  git.git({"commit", "-q", "-m", "t"});
  std::filesystem::remove(git.path() + "/tracked.txt");
  BlockedWriter w(git.path() + "/tracked.txt");
  Scanned s = scan(git.path());
  EXPECT_TRUE(s.visits.empty());
  EXPECT_FALSE(w.opened());
}

TEST(Scan, DevicesAndFoldersSwappedForLinksAreNeverRead) {
  testing::TempDir outside;
  testing::writeFile(outside.path() + "/a.txt", "outside\n");
  testing::ProjectFixture p(true);
  p.write("sub/a.txt", "inside\n");
  p.write("dev.txt", "regular for now\n");
  p.write("b.txt", "b\n");
  p.git({"add", "."});
  p.git({"commit", "-q", "-m", "files"});
  // Git still lists sub/a.txt and dev.txt from its index.
  std::filesystem::remove_all(p.path() + "/sub");
  std::filesystem::create_directory_symlink(outside.path(), p.path() + "/sub");
  std::filesystem::remove(p.path() + "/dev.txt");
  const bool device = ::mknod((p.path() + "/dev.txt").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  EXPECT_EQ(paths(scan(p.path())), std::vector<std::string>{"b.txt"});
  auto root = platform::RootDir::open(p.path());
  ASSERT_TRUE(root);
  auto found = Search(kBg, *root, "a.txt");  // with the helper thread
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->Matches.empty());
  found = Search(kBg, *root, "outside");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->Matches.empty());
  if (device) {
    std::filesystem::remove_all(p.path() + "/.git");
    EXPECT_EQ(paths(scan(p.path())), std::vector<std::string>{"b.txt"});
  }
}

TEST(Scan, GitModeInASubFolderListsBelowItRelativeToItWithoutIgnoredFiles) {
  testing::ProjectFixture p(true);
  p.write(".gitignore", "*.log\n");
  p.write("top.txt", "top\n");
  p.write("sub/tracked.txt", "tracked\n");
  p.write("sub/deeper/x.txt", "x\n");
  p.write("sub/ignored.log", "ignored\n");
  p.git({"add", ".gitignore", "top.txt", "sub/tracked.txt"});
  p.git({"commit", "-q", "-m", "files"});
  p.write("sub/untracked.txt", "untracked\n");
  Scanned s = scan(p.path() + "/sub");
  EXPECT_EQ(paths(s), (std::vector<std::string>{"deeper/x.txt", "tracked.txt", "untracked.txt"}));
  // Explicit paths come first, whatever their order in the list.
  s = scan(p.path() + "/sub", {{"untracked.txt", "untracked.txt"}, {"missing.txt", "missing.txt"}});
  EXPECT_EQ(paths(s), (std::vector<std::string>{"untracked.txt", "deeper/x.txt", "tracked.txt"}));
}

// An explicit path is met twice, in its own pass and again in the list; the
// second look must still find it seen when it is the longest name listed.
TEST(Scan, GitModeExplicitPathIsScannedOnceWhateverItsLength) {
  testing::ProjectFixture p(true);
  const std::string longName = "a-name-much-longer-than-every-other-name-listed.txt";
  p.write("a.txt", "a\n");
  p.write(longName, "long\n");
  p.git({"add", "."});
  p.git({"commit", "-q", "-m", "files"});
  Scanned s = scan(p.path(), {{longName, longName}});
  EXPECT_EQ(paths(s), (std::vector<std::string>{longName, "a.txt"}));
}

// Inside a work tree a listing that fails is an error, not a folder to walk
// instead: a corrupt index breaks the listing while the work tree is still
// found.
TEST(Scan, WorkTreeWhoseListingFailsIsAnError) {
  testing::ProjectFixture p(true);
  p.write("a.txt", "a\n");
  p.git({"add", "a.txt"});
  p.git({"commit", "-q", "-m", "a"});
  p.write(".git/index", "not an index");
  auto root = platform::RootDir::open(p.path());
  ASSERT_TRUE(root);
  bool visited = false;
  auto r = scanSources(kBg, *root, {},
                       [&](const base::Context&, std::string_view, std::string_view, bool) {
                         return visited = true;
                       });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kGitListFailed);
  EXPECT_FALSE(visited);
}

TEST(Scan, EntryBudget) {
  testing::TempDir dir;
  for (int i = 0; i < 12000; ++i) {
    int fd = ::open((dir.path() + "/f" + std::to_string(100000 + i)).c_str(),
                    O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  Scanned s = scan(dir.path());
  // The root entry counts too.
  EXPECT_EQ(s.visits.size(), 11999u);
  EXPECT_TRUE(s.limited);
}

TEST(Scan, ByteBudget) {
  testing::TempDir dir;
  std::string half(524288, 'x');
  for (int i = 0; i < 129; ++i) testing::writeFile(dir.path() + "/f" + std::to_string(100 + i), half);
  Scanned s = scan(dir.path());
  EXPECT_EQ(s.visits.size(), 128u);  // 128 * 512 KiB is the whole budget
  EXPECT_TRUE(s.visits.back().readable);
  EXPECT_TRUE(s.limited);
}

// What Search, SuggestContext and SearchContextQueries find with `helpers`
// threads reading ahead, as one comparable text.
std::string everything(const std::string& dir, size_t helpers) {
  auto root = platform::RootDir::open(dir);
  EXPECT_TRUE(root);
  const ScanOptions options{helpers};
  std::string out;
  for (const char* q : {"needle", "line", "ÉTÉ"}) {
    auto r = Search(kBg, *root, q, options);
    EXPECT_TRUE(r);
    if (r) out += base::encodeJson(*r) + "\n";
  }
  for (const char* task : {"fix parseNeedle in the retry loop", "look at deep/d3/f7.txt"}) {
    auto r = SuggestContext(kBg, *root, task, options);
    EXPECT_TRUE(r);
    if (r) out += base::encodeJson(*r) + "\n";
  }
  auto q = SearchContextQueries(kBg, *root, {"retry loop", "needle"}, options);
  EXPECT_TRUE(q);
  if (q) out += base::encodeJson(*q) + "\n";
  return out;
}

TEST(Scan, HelperThreadsChangeNothingFound) {
  testing::ProjectFixture p(true);
  for (int d = 0; d < 6; ++d) {
    for (int f = 0; f < 40; ++f) {
      std::string text;
      for (int l = 0; l < 30; ++l) {
        text += (l % 7 == f % 7) ? "  parseNeedle(retryLoop) // needle " + std::to_string(l) + "\n"
                                 : "plain line " + std::to_string(l) + " ÉTÉ\n";
      }
      if (f % 9 == 0) text += std::string(30000, 'x') + "\n";  // not selectable
      if (f == 13) text = std::string(600000, 'y');             // over the per-file cap
      if (f == 17) text = "bin\0ary needle";                     // not text
      p.write("deep/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", text);
    }
  }
  p.git({"add", "."});
  p.git({"commit", "-q", "-m", "files"});
  p.write("deep/untracked-needle.txt", "needle\n");
  BlockedWriter w(p.path() + "/deep/d2/zz-pipe.txt");
  const std::string alone = everything(p.path(), 0);
  EXPECT_NE(alone.find("needle"), std::string::npos);
  EXPECT_EQ(everything(p.path(), 1), alone);
  EXPECT_EQ(everything(p.path(), 3), alone);
  EXPECT_EQ(everything(p.path() + "/deep", 1), everything(p.path() + "/deep", 0));
  std::filesystem::remove_all(p.path() + "/.git");  // folder mode
  EXPECT_EQ(everything(p.path(), 1), everything(p.path(), 0));
  EXPECT_FALSE(w.opened());
}

TEST(Scan, HelperReadsAheadAreSettledUnderTheByteBudgetLeftInTheirTurn) {
  // 127 files of 512 KiB leave 512 KiB of the budget: 21 files of 24,000
  // bytes fit, the next is larger than what is left and is not read, nor is
  // any after it, though a helper read them ahead under the full cap.
  testing::TempDir dir;
  const std::string half(524288, 'x');
  for (int i = 0; i < 127; ++i) testing::writeFile(dir.path() + "/f" + std::to_string(100 + i), half);
  std::string small;
  while (small.size() < 24000) small += "a line of text\n";
  small.resize(24000);
  for (int i = 10; i < 40; ++i) testing::writeFile(dir.path() + "/g" + std::to_string(i) + "-needle.txt", small);
  auto root = platform::RootDir::open(dir.path());
  ASSERT_TRUE(root);
  std::string first;
  for (size_t helpers : {0, 1, 2}) {
    SCOPED_TRACE(helpers);
    auto r = Search(kBg, *root, "needle.txt", ScanOptions{helpers});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Matches.size(), 30u);  // every file, by its path
    for (size_t i = 0; i < 30; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(r->Matches[i].Selectable, i < 21);  // read whole, or not read
    }
    EXPECT_FALSE(r->Limited);
    if (helpers == 0) first = base::encodeJson(*r);
    EXPECT_EQ(base::encodeJson(*r), first);
  }
}

TEST(Scan, CancelledCallerGetsTheCancellationError) {
  testing::TempDir dir;
  testing::writeFile(dir.path() + "/a.txt", "a\n");
  testing::writeFile(dir.path() + "/b.txt", "b\n");
  auto root = platform::RootDir::open(dir.path());
  ASSERT_TRUE(root);
  auto ctx = kBg.withCancel();
  int visits = 0;
  auto r = scanSources(ctx, *root, {}, [&](const base::Context&, auto, auto, bool) {
    ++visits;
    ctx.cancel();
    return true;
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::errorIs(r.error(), base::ErrorKind::kCanceled));
  EXPECT_EQ(visits, 1);
}

}  // namespace
}  // namespace varnu::project
