/*
 * Turns path arguments into file snapshots and checks the results on real files, links and pipes
 * in temporary directories. The fixture's tests write below project_, call a helper through the
 * opened root() and compare the result or the exact error text. ReadSelection and Gather take
 * arguments such as "a.go:1-5", while openProjectSource and readSource take a plain path.
 * openCheckedSource comes after a checkSourceLinks call on the same path, and fileIdentity works
 * on the info that openProjectSource returns.
 */
#include "project/selection/project_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "support/fixtures.h"

namespace varnu::project {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

constexpr const char* kNotRegular = "path must be a regular file under the working directory: ";

// Numbering starts at 1, so the text of each line shows its position and a range cut at the wrong
// line becomes visible.
std::string lines(int count, const std::string& prefix = "line ") {
  std::string out;
  for (int i = 1; i <= count; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

// root_ is declared last and therefore destroyed first, before the directories. outside_ lies
// beyond the root and is the target of links that leave the project.
class ProjectFiles : public ::testing::Test {
 protected:
  void SetUp() override { root_ = std::make_unique<platform::RootDir>(
                              *platform::RootDir::open(project_.path())); }
  std::string at(const std::string& rel) const { return project_.path() + "/" + rel; }
  void write(const std::string& rel, const std::string& text) { writeFile(at(rel), text); }
  const platform::RootDir& root() const { return *root_; }

  TempDir project_;
  TempDir outside_;
  std::unique_ptr<platform::RootDir> root_;
};

// Two limits are tested at the boundary and one byte above it: 24,576 bytes for a file selected
// whole, and 524,288 bytes for the file behind a line range.
TEST_F(ProjectFiles, SelectionLimitsAtTheBoundary) {
  write("exact.txt", std::string(24576, 'a'));
  write("over.txt", std::string(24577, 'a'));
  // Larger than a whole-file selection, still selectable by lines.
  std::string big = lines(2000, std::string(60, 'b'));
  // 2,000 lines of 61 fixed bytes plus one to four digits make 128,893 bytes, between the two
  // limits. Outside that window the range test below would prove nothing.
  ASSERT_GT(big.size(), 24576u);
  ASSERT_LE(big.size(), 524288u);
  write("big.txt", big);
  std::string range;
  for (int i = 0; i < 8192; ++i) range += std::string(63, 'c') + "\n";
  ASSERT_EQ(range.size(), 524288u);
  write("range_exact.txt", range);
  write("range_over.txt", "x" + range);

  auto exact = ReadSelection(root(), "exact.txt");
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->Content.size(), 24576u);
  EXPECT_FALSE(exact->HasRange());
  // Without a range Content already holds the full text, so whole stays empty.
  EXPECT_EQ(exact->whole, "");

  auto over = ReadSelection(root(), "over.txt");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "\"over.txt\" must contain UTF-8 text and be at most 24576 bytes");

  // Both ends are inclusive, so this selects 160 lines, the maximum. At 65 bytes each they come to
  // 10,400 bytes, below the 12,288 bytes that a range may hold.
  auto part = ReadSelection(root(), "big.txt:1000-1159");
  ASSERT_TRUE(part) << part.error().message();
  EXPECT_EQ(part->StartLine, 1000);
  EXPECT_EQ(part->EndLine, 1159);
  EXPECT_EQ(part->whole, big);
  EXPECT_TRUE(part->Content.starts_with(std::string(60, 'b') + "1000\n"));
  // start and end are byte offsets into whole, and end is one past the last selected byte.
  EXPECT_EQ(part->Content, big.substr(part->start, part->end - part->start));

  // The whole file of a range is limited to 524,288 bytes.
  auto fileOk = ReadSelection(root(), "range_exact.txt:8191-8192");
  ASSERT_TRUE(fileOk) << fileOk.error().message();
  EXPECT_EQ(fileOk->end, range.size());
  auto fileOver = ReadSelection(root(), "range_over.txt:1-1");
  ASSERT_FALSE(fileOver);
  EXPECT_EQ(fileOver.error().message(),
            "\"range_over.txt\" must contain UTF-8 text and be at most 524288 bytes");
}

TEST_F(ProjectFiles, InvalidTextIsRefusedAlsoForARangeElsewhere) {
  for (const std::string bad : {"\x1b", "\u202e", "\xff"}) {
    SCOPED_TRACE(bad);
    write("bad.txt", "fine\nfine\n" + bad + "\n");
    for (const char* arg : {"bad.txt", "bad.txt:1-1"}) {
      auto got = ReadSelection(root(), arg);
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message().find("must contain UTF-8 text"), std::string::npos);
    }
  }
  write("ok.txt", "a\tb\r\nc\n");
  auto ok = ReadSelection(root(), "ok.txt:1-2");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->Content, "a\tb\r\nc\n");
}

TEST_F(ProjectFiles, ReadsModeAndRefusesUnapprovedAndIrregularPaths) {
  write("src/app.py", "print()\n");
  ::chmod(at("src/app.py").c_str(), 0751);
  auto snap = readSource(root(), "src/app.py", 100);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->mode, 0751u);
  EXPECT_EQ(snap->Content, "print()\n");

  write(".env", "SECRET=1\n");
  write("src/dir/inner.txt", "x");
  // Opening a pipe for reading waits for a writer unless the open is non-blocking, so a plain open
  // would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  struct Case {
    std::string path, error;
  } cases[] = {
      {".env", "cannot share path \".env\""},
      {"../x", "cannot share path \"../x\""},
      {"/etc/passwd", "cannot share path \"/etc/passwd\""},
      {"src/dir", kNotRegular + std::string("\"src/dir\"")},
      {"pipe", kNotRegular + std::string("\"pipe\"")},
  };
  // The first three are refused by name: .env exists as a regular file and still gets the sharing
  // message. The last two have acceptable names and fail on their file type.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = openProjectSource(root(), c.path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
  // A file used as a folder fails the status query itself.
  EXPECT_FALSE(openProjectSource(root(), "src/app.py/x"));
  auto missing = openProjectSource(root(), "src/none.py");
  ASSERT_FALSE(missing);
  // Absence keeps its own error kind, whether the file or its folder is missing, so callers can
  // tell it from a refusal.
  EXPECT_TRUE(base::errorIs(missing.error(), base::ErrorKind::kNotFound));
  auto missingDir = openProjectSource(root(), "nodir/none.py");
  ASSERT_FALSE(missingDir);
  EXPECT_TRUE(base::errorIs(missingDir.error(), base::ErrorKind::kNotFound));
}

TEST_F(ProjectFiles, LinksAnywhereOnThePathAreRefused) {
  write("src/real/app.py", "inside\n");
  writeFile(outside_.path() + "/secret.py", "outside\n");
  writeFile(outside_.path() + "/dir/app.py", "outside\n");
  // A relative target resolves from the folder of the link, so this one leads to src/real/app.py.
  fs::create_symlink("real/app.py", at("src/file_in.py"));
  fs::create_symlink(outside_.path() + "/secret.py", at("src/file_out.py"));
  fs::create_directory_symlink("real", at("src/dir_in"));
  fs::create_directory_symlink(outside_.path() + "/dir", at("src/dir_out"));
  fs::create_directory_symlink("src", at("top_in"));
  fs::create_directory_symlink("src/real", at("deep_in"));
  // The dangling link must get the not-regular message rather than kNotFound, which shows that the
  // link itself is examined and not its absent target.
  fs::create_symlink("missing.py", at("src/dangling.py"));

  for (const char* path : {"src/file_in.py", "src/file_out.py", "src/dir_in/app.py",
                           "src/dir_out/app.py", "top_in/real/app.py", "deep_in/app.py",
                           "src/dangling.py"}) {
    SCOPED_TRACE(path);
    auto got = openProjectSource(root(), path);
    ASSERT_FALSE(got);
    EXPECT_FALSE(readSource(root(), path, 1000));
    // A link leading outside gets the same clear message as one inside.
    EXPECT_EQ(got.error().message(), kNotRegular + std::string("\"") + path + "\"");
  }
  // The same file opens through its real path, so the refusals above come from the links.
  EXPECT_TRUE(openProjectSource(root(), "src/real/app.py"));
}

TEST_F(ProjectFiles, ANameSwappedForALinkAfterTheChecksIsRefusedByTheOpen) {
  write("src/app.py", "inside\n");
  write("src/other.py", "other\n");
  writeFile(outside_.path() + "/secret.py", "outside\n");
  // Gives the link to the outside folder a matching app.py, so an open that followed it would
  // succeed and be noticed.
  writeFile(outside_.path() + "/src/app.py", "outside\n");

  struct Swap {
    std::string name;
    std::function<void()> plant;
  } swaps[] = {
      {"file to a link inside",
       [&] {
         fs::remove(at("src/app.py"));
         fs::create_symlink("other.py", at("src/app.py"));
       }},
      {"file to a link outside",
       [&] {
         fs::remove(at("src/app.py"));
         fs::create_symlink(outside_.path() + "/secret.py", at("src/app.py"));
       }},
      {"folder to a link inside",
       [&] {
         fs::rename(at("src"), at("moved"));
         fs::create_directory_symlink("moved", at("src"));
       }},
      {"folder to a link outside",
       [&] {
         fs::rename(at("src"), at("moved"));
         fs::create_directory_symlink(outside_.path() + "/src", at("src"));
       }},
      {"file to a pipe",
       [&] {
         fs::remove(at("src/app.py"));
         ASSERT_EQ(::mkfifo(at("src/app.py").c_str(), 0600), 0);
       }},
  };
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.name);
    // A swap may have left src as a link. remove_all deletes the link and not its target, so
    // outside_ keeps its files. moved has to go as well, or the next rename would meet a non-empty
    // folder.
    fs::remove_all(at("src"));
    fs::remove_all(at("moved"));
    write("src/app.py", "inside\n");
    write("src/other.py", "other\n");
    // The check passes before the swap, so the refusal has to come from openCheckedSource itself.
    // Relying on the check alone would leave a gap in which a name can change.
    ASSERT_TRUE(checkSourceLinks(root(), "src/app.py"));
    swap.plant();
    auto opened = openCheckedSource(root(), "src/app.py");
    EXPECT_FALSE(opened);
  }
}

TEST_F(ProjectFiles, GatherDeduplicatesAndLimits) {
  write("a.go", lines(20));
  // Letter case and a leading ./ do not make another file, and equal ranges collapse into one
  // entry that keeps the first spelling.
  auto one = Gather(root(), {"a.go:1-5", "A.GO:1-5", "./a.go:1-5"});
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Path, "a.go");

  auto conflict = Gather(root(), {"a.go:1-5", "a.go:6-9"});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message(), "choose one selection for \"a.go\"");
  // A whole file and a range of it also conflict. The message uses the spelling of the later
  // argument.
  auto wholeAndRange = Gather(root(), {"a.go", "A.go:1-2"});
  ASSERT_FALSE(wholeAndRange);
  EXPECT_EQ(wholeAndRange.error().message(), "choose one selection for \"A.go\"");

  std::vector<std::string> nine;
  for (int i = 1; i <= 9; ++i) {
    std::string name = std::to_string(i).append(".txt");
    write(name, "x\n");
    nine.push_back(name);
  }
  std::vector<std::string> eight(nine.begin(), nine.begin() + 8);
  eight.push_back("./1.txt");  // a repeat does not count as a ninth file
  auto ok = Gather(root(), eight);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), 8u);
  EXPECT_EQ(ok->back().Path, "8.txt");
  auto tooMany = Gather(root(), nine);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().message(), "select at most eight files");

  auto badSyntax = Gather(root(), {"a.go", "a.go:3"});
  ASSERT_FALSE(badSyntax);
  EXPECT_EQ(badSyntax.error().message(), "use path:START-END to select up to 160 inclusive lines");
  auto missing = Gather(root(), {"a.go", "none.go"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::errorIs(missing.error(), base::ErrorKind::kNotFound));
}

// Returns an empty string if the open fails, because a fatal assertion cannot be used in a
// function that returns a value. Two failures would compare equal, so callers should rule out an
// empty result first.
std::string identityOf(const platform::RootDir& root, const std::string& path) {
  auto src = openProjectSource(root, path);
  EXPECT_TRUE(src) << src.error().message();
  if (!src) return "";
  return fileIdentity(src->info);
}

TEST_F(ProjectFiles, FileIdentityFollowsTheFileObject) {
  write("a.txt", "one\n");
  std::string first = identityOf(root(), "a.txt");
  ASSERT_FALSE(first.empty());
  EXPECT_LE(first.size(), kMaxIdentityLength);
  EXPECT_EQ(std::count(first.begin(), first.end(), ':'), 3);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef:-"), std::string::npos);
  EXPECT_EQ(identityOf(root(), "a.txt"), first);

  // A rename and a second hard link keep it.
  fs::rename(at("a.txt"), at("b.txt"));
  EXPECT_EQ(identityOf(root(), "b.txt"), first);
  // A new hard link changes the link count and the inode's change time, so neither can be part of
  // the identity.
  fs::create_hard_link(at("b.txt"), at("c.txt"));
  EXPECT_EQ(identityOf(root(), "b.txt"), first);
  EXPECT_EQ(identityOf(root(), "c.txt"), first);
  fs::remove(at("c.txt"));

  // A rename over it changes it.
  write("d.txt", "one\n");
  // Both files exist until the rename, so they cannot share an inode.
  fs::rename(at("d.txt"), at("b.txt"));
  std::string replaced = identityOf(root(), "b.txt");
  EXPECT_NE(replaced, first);

  // Deleting and re-creating changes it; the old file is held open so its
  // inode cannot be reused by the new one.
  int held = ::open(at("b.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  fs::remove(at("b.txt"));
  write("b.txt", "one\n");
  std::string recreated = identityOf(root(), "b.txt");
  EXPECT_NE(recreated, replaced);
  ::close(held);

  // A new modification time changes it, also in the nanoseconds alone.
  struct stat st {};
  ASSERT_EQ(::stat(at("b.txt").c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The modulo keeps the field in its valid range: 999,999,999 wraps to 0, which still differs
  // from the old value.
  times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, at("b.txt").c_str(), times, 0), 0);
  EXPECT_NE(identityOf(root(), "b.txt"), recreated);
}

TEST_F(ProjectFiles, IdentityFormat) {
  write("a.txt", "x");
  // UTIME_OMIT leaves the access time alone, and -2 gives a negative modification time to test the
  // sign.
  struct timespec times[2] = {{0, UTIME_OMIT}, {-2, 0}};  // before 1970
  ASSERT_EQ(::utimensat(AT_FDCWD, at("a.txt").c_str(), times, 0), 0);
  auto src = openProjectSource(root(), "a.txt");
  ASSERT_TRUE(src);
  std::string id = fileIdentity(src->info);
  // 2,000,000,000 is 77359400 in hexadecimal, and the sign goes in front of the magnitude.
  EXPECT_TRUE(id.ends_with(":-77359400")) << id;  // -2 s in nanoseconds
  struct stat st {};
  ASSERT_EQ(::stat(at("a.txt").c_str(), &st), 0);
  char want[64];
  // The inode number is split into its upper and lower 32 bits, in hexadecimal without padding:
  // 0x100000005 would give "1:5".
  std::snprintf(want, sizeof want, "%llx:%llx:%llx:",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino) >> 32,
                static_cast<unsigned long long>(st.st_ino) & 0xffffffffu);
  EXPECT_TRUE(id.starts_with(want)) << id;
}

TEST(CanonicalRoot, ResolvesLinksOfTheRoot) {
  TempDir base;
  fs::create_directory(base.path() + "/real");
  fs::create_directory_symlink(base.path() + "/real", base.path() + "/via");
  auto root = platform::RootDir::open(base.path() + "/via");
  ASSERT_TRUE(root);
  auto path = CanonicalRoot(*root);
  ASSERT_TRUE(path);
  // The expected path is canonicalised too, because the temporary directory may itself be reached
  // through a link.
  EXPECT_EQ(*path, fs::canonical(base.path() + "/real").string());
}

}  // namespace
}  // namespace varnu::project
