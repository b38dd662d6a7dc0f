// Saved workbench sessions on disk: names, the store key, strict reading of
// hand-edited files, loading with unavailable selections, listing order, and
// compaction, which saves a checkpoint before it replaces a history.
#include "studio/session_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include <string>
#include <vector>

#include "base/digest.h"
#include "base/writer.h"
#include "platform/files.h"
#include "platform/root_dir.h"
#include "studio/compaction.h"
#include "support/fixtures.h"

namespace varnu::studio {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// One complete exchange, user then assistant. It is the smallest history that Save accepts, so
// tests can reuse it wherever the transcript itself is not the point.
const std::vector<wire::Message> kHistory = {{"user", "why?"}, {"assistant", "because"}};

// Gives each test its own config home and project folder, with a store opened for that project
// against a fixed server address. Opening the store creates nothing on disk: SaveRefusals depends
// on the folder still being absent after refused saves.
class SessionStoreTest : public ::testing::Test {
 protected:
  SessionStoreTest()
      : config_("XDG_CONFIG_HOME", home_.path()),
        root_(*platform::RootDir::open(project_.path())),
        store_(*OpenSessionStore(root_, "http://127.0.0.1:1")) {}

  // Goes through sessionFileName, so a test reaches the same file as the store does for any
  // spelling of a name that the store treats as equal.
  std::string file(std::string_view name) const {
    return store_.dir + "/" + sessionFileName(name);
  }
  // A hand-made file for the name `name`.
  void put(std::string_view name, const std::string& json) const { writeFile(file(name), json); }

  // Members are built in this order, and the order matters. The temporary folders come first, then
  // the environment override that points at home_, and only then the root and the store. If store_
  // were built before config_, its path would be derived from the real user's config folder.
  TempDir home_, project_;
  ScopedEnv config_;
  platform::RootDir root_;
  SessionStore store_;
};

TEST_F(SessionStoreTest, TheStoreIsKeyedByServerAndCanonicalRoot) {
  std::string canonical = *platform::resolvePath(project_.path());
  // The left side has to be a std::string, so that '\0' is appended as a character. The NUL keeps
  // the two parts apart: a path cannot contain one, so a server and a root cannot run together
  // into the key of another pair.
  std::string key = std::string("http://127.0.0.1:1") + '\0' + canonical;
  EXPECT_EQ(store_.dir, home_.path() + "/VarnuAI/workbench/" + base::sha256Hex(key));
  // Same project, different server: the session saved in one store must not appear in the other.
  SessionStore other = *OpenSessionStore(root_, "https://studio.test");
  ASSERT_TRUE(Save(store_, "one", kHistory, {}, ""));
  EXPECT_EQ(List(other)->size(), 0u);
  EXPECT_EQ(List(store_)->size(), 1u);
}

TEST_F(SessionStoreTest, NamesDifferingInCaseShareOneFileThatKeepsTheLastSpelling) {
  ASSERT_TRUE(Save(store_, "Alpha", kHistory, {}, ""));
  // The padded lower-case name is trimmed and lands in the file that "Alpha" made. The second save
  // therefore replaces the first, and its spelling is the one that listing and loading report.
  auto saved = Save(store_, "  alpha ", kHistory, {}, "notes");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Name, "alpha");
  auto loaded = Load(store_, "ALPHA");
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Compares the name and time that Save returned with those read back from the file, so the two
  // must match exactly.
  EXPECT_EQ(loaded->Info, *saved);
  EXPECT_EQ(loaded->Notes, "notes");
  EXPECT_EQ(loaded->History, kHistory);
  std::vector<SessionInfo> all = *List(store_);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Name, "alpha");
  struct stat dir {};
  ASSERT_EQ(::stat(store_.dir.c_str(), &dir), 0);
  // The mask drops the file type bits. Transcripts are private, so group and others get no access
  // to the folder.
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  // A result of 0 means that the file starts with this text, which fixes both the order of the
  // first two fields and the absence of white space between them.
  EXPECT_EQ(readFile(file("alpha")).find(R"({"name":"alpha","updatedMs":)"), 0u);
}

TEST_F(SessionStoreTest, NameRules) {
  std::string cyrillic80, cyrillic81;
  // Each letter takes two bytes in UTF-8, so the accepted name is 160 bytes long. The limit of 80
  // therefore counts code points and not bytes.
  for (int i = 0; i < 80; ++i) cyrillic80 += "\u0436";
  cyrillic81 = cyrillic80 + "\u0436";
  // Besides the length, the rows cover a control character, a name that is empty once trimmed, an
  // invisible bidirectional control (U+2066) and a byte that is not valid UTF-8. All failures
  // share one message. Outer spaces are trimmed and do not make a name invalid.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{cyrillic80, true}, {cyrillic81, false}, {"tab\tname", false},
               {"   ", false},     {"a\u2066b", false},  {"x\xff", false},
               {" fine name ", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = sessionName(c.name);
    EXPECT_EQ(bool(got), c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.error().message(), "enter a session name between 1 and 80 characters");
    }
  }
}

TEST_F(SessionStoreTest, SaveRefusals) {
  const wire::Message u{"user", "q"};
  // Each row breaks one rule. Blank notes count as no notes, so the first row has nothing to save.
  // A lone carriage return is refused, although "\r\n" is accepted elsewhere. Nine paths are one
  // more than a session may hold. Twelve user messages pass the count of six exchanges and fail
  // only on the alternation of roles.
  struct Case {
    std::vector<wire::Message> history;
    std::vector<std::string> paths;
    std::string notes;
    std::string error;
  } cases[] = {
      {{}, {}, "  ", "add notes or complete an exchange before saving a session"},
      {{}, {}, "bad\rnote", "enter up to 2,048 bytes of plain workbench notes"},
      {{u}, {}, "", "send up to six complete workbench exchanges"},
      {kHistory, {".env"}, "", "the session contains an invalid source selection"},
      {kHistory, std::vector<std::string>(9, "a.go"), "",
       "the session contains an invalid source selection"},
      {std::vector<wire::Message>(12, u), {}, "",
       "workbench exchanges must alternate user and assistant messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto got = Save(store_, "s", c.history, c.paths, c.notes);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
  // Nothing was written, not even the folder.
  struct stat st {};
  // The checks must run before the folder is created, so a refused save leaves no trace.
  EXPECT_NE(::stat(store_.dir.c_str(), &st), 0);
}

TEST_F(SessionStoreTest, ASessionOfNotesAloneIsSavedAndLoaded) {
  // Notes are trimmed at both ends before they are written, line ending included. The loaded text
  // is therefore the cleaned one and not the argument.
  ASSERT_TRUE(Save(store_, "n", {}, {}, "  pinned\r\n"));
  auto loaded = Load(store_, "n");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Notes, "pinned");
  EXPECT_TRUE(loaded->History.empty());
}

TEST_F(SessionStoreTest, StrictReadingRefusesHandEditedFiles) {
  const std::string hist = R"([{"role":"user","content":"q"},{"role":"assistant","content":"r"}])";
  // `inner` starts with a comma and goes between the history and the closing brace. The row with
  // "} {}" closes the object itself, so the rest becomes data after the value, which must be
  // refused.
  auto record = [&](const std::string& inner) {
    return R"({"name":"s","updatedMs":5,"history":)" + hist + inner + "}";
  };
  // A null history or path list reads like an absent one. Unknown members are refused at the top
  // level and inside a message, and so is "skipped", which exists only in the result of a load.
  // Names and notes must already be in cleaned form, since reading does not trim them. The name
  // must also belong to the file: "S" shares the key of "s", while "t" does not.
  struct Case {
    std::string json;
    std::string error;  // empty: valid
  } cases[] = {
      {record(R"(,"paths":["a.go"],"version":1)"), ""},
      {R"({"name":"s","updatedMs":5,"history":null,"notes":"n","paths":null,"version":1})", ""},
      {record(R"(,"paths":[],"version":1,"extra":true)"), "saved session is invalid"},
      {record(R"(,"paths":[],"version":1} {})"), "saved session is invalid"},
      {record(R"(,"paths":[],"version":2)"), "saved session is invalid"},
      {record(R"(,"paths":[])"), "saved session is invalid"},
      {record(R"(,"paths":[],"skipped":1,"version":1)"), "saved session is invalid"},
      {R"({"name":"s","updatedMs":0,"history":[],"notes":"n","version":1})",
       "saved session is invalid"},
      {R"({"name":"s","updatedMs":5,"history":[],"version":1})", "saved session is invalid"},
      {R"({"name":"s","updatedMs":5,"history":[{"role":"user","content":"q"}],"version":1})",
       "saved session is invalid"},
      {R"({"name":"s","updatedMs":5,"history":[{"role":"user","content":"q","x":1},)"
       R"({"role":"assistant","content":"r"}],"version":1})",
       "saved session is invalid"},
      {record(R"(,"paths":["1","2","3","4","5","6","7","8","9"],"version":1)"),
       "saved session is invalid"},
      {record(R"(,"notes":"trailing ","version":1)"), "saved workbench notes are invalid"},
      {record(R"(,"notes":"a\r\nb","version":1)"), "saved workbench notes are invalid"},
      {R"({"name":" s","updatedMs":5,"notes":"n","version":1})", "saved session is invalid"},
      {R"({"name":"S","updatedMs":5,"notes":"n","version":1})", ""},  // same key
      {R"({"name":"t","updatedMs":5,"notes":"n","version":1})", "saved session is invalid"},
      {R"({"name":"s","updatedMs":"5","notes":"n","version":1})", "saved session is invalid"},
      {"[]", "saved session is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Every case overwrites the same file, so the listing below can only hold one session or none.
    put("s", c.json);
    auto got = read(store_, sessionFileName("s"));
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().message();
      EXPECT_EQ(List(store_)->size(), 1u);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      // The listing simply leaves it out.
      EXPECT_EQ(List(store_)->size(), 0u);
    }
  }
}

TEST_F(SessionStoreTest, SizeAndFileTypeLimits) {
  std::string notes(2000, 'n');
  std::string big = R"({"name":"s","updatedMs":5,"notes":"n","version":1})";
  // Pads with spaces to one byte over the limit. The JSON itself stays valid, so size is the only
  // reason left to refuse it.
  big.append(kMaxSessionBytes + 1 - big.size(), ' ');
  put("s", big);
  EXPECT_EQ(read(store_, sessionFileName("s")).error().message(), "saved session is invalid");
  big.pop_back();  // exactly at the limit: white space after the value is fine
  put("s", big);
  EXPECT_TRUE(read(store_, sessionFileName("s")));

  // symlink() fails if the path exists, so the regular file has to go first. The link then gets
  // the same error as bad content.
  ASSERT_EQ(::unlink(file("s").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/hostname", file("s").c_str()), 0);
  EXPECT_EQ(read(store_, sessionFileName("s")).error().message(), "saved session is invalid");

  auto missing = Load(store_, "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no saved session named \"gone\" for this project");
  // The message quotes the trimmed name, not the spelling that was passed in.
  EXPECT_EQ(Delete(store_, " gone ").error().message(),
            "no saved session named \"gone\" for this project");
}

TEST_F(SessionStoreTest, ATooLargeSessionIsNotSaved) {
  // A full history of characters that JSON writes as six bytes each, and
  // eight long paths, pass every other limit but not the file's.
  std::vector<wire::Message> history;
  for (int i = 0; i < 12; ++i) {
    history.push_back({i % 2 ? "assistant" : "user", std::string(2700, '\x01')});
  }
  std::vector<std::string> paths;
  // A different letter for each path keeps the eight selections distinct.
  for (int i = 0; i < 8; ++i) paths.push_back(std::string(30000, 'a' + i));
  auto got = Save(store_, "big", history, paths, "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "the session is too large to save");
}

TEST_F(SessionStoreTest, LoadKeepsTheSelectionsThatStillRead) {
  writeFile(project_.path() + "/a.go", "package a\n");
  writeFile(project_.path() + "/b.go", "one\ntwo\n");
  ASSERT_TRUE(Save(store_, "s", kHistory, {"a.go", "gone.go", "b.go:1-2", "B.go", "b.go:5-6"}, ""));
  auto loaded = Load(store_, "s");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Paths, (std::vector<std::string>{"a.go", "b.go:1-2"}));
  EXPECT_EQ(loaded->Skipped, 3);
  // The file itself is not changed by loading.
  EXPECT_NE(readFile(file("s")).find("gone.go"), std::string::npos);
}

TEST_F(SessionStoreTest, ListIsNewestFirstAndByNameAtEqualTimes) {
  put("b", R"({"name":"b","updatedMs":7,"notes":"n","version":1})");
  put("a", R"({"name":"a","updatedMs":7,"notes":"n","version":1})");
  put("c", R"({"name":"c","updatedMs":9,"notes":"n","version":1})");
  writeFile(store_.dir + "/other.txt", "x");
  writeFile(store_.dir + "/.session-partial", "{");
  std::vector<SessionInfo> all = *List(store_);
  // The newest time, 9, comes first. At the equal time 7 the name decides, so "a" precedes "b"
  // although it was written later. The two stray files are left out.
  EXPECT_EQ(all, (std::vector<SessionInfo>{{"c", 9}, {"a", 7}, {"b", 7}}));
  ASSERT_TRUE(Delete(store_, "C"));
  EXPECT_EQ(List(store_)->size(), 2u);
}

TEST_F(SessionStoreTest, SavesAndListingsRemoveTheTemporariesOfKilledSaves) {
  ASSERT_TRUE(Save(store_, "one", kHistory, {}, ""));
  // A save killed before its rename leaves its temporary, transcript and all.
  auto leaveTemporary = [&] {
    platform::TempFile file = *platform::createTempFile(store_.dir, ".session-*");
    EXPECT_TRUE(base::writeAll(file.fd(), R"({"history":"the whole transcript"})"));
    std::string path = file.path();
    // Gives up ownership, so the file outlives the TempFile object just as it would outlive a
    // killed process.
    file.release();
    return path;
  };
  std::string left = leaveTemporary();
  ASSERT_TRUE(List(store_));
  EXPECT_FALSE(std::filesystem::exists(left));
  // A second leftover is needed because the listing already removed the first; this one tests the
  // cleanup done by Save.
  left = leaveTemporary();
  ASSERT_TRUE(Save(store_, "two", kHistory, {}, ""));
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_EQ(List(store_)->size(), 2u);
  // Counts raw directory entries, because a listing would hide a leftover file. Only the two
  // sessions may remain.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store_.dir), {}), 2);
}

TEST(CheckpointName, LocalTimeAndSixteenRandomHexDigits) {
  // The name uses local time, so the zone is fixed and tzset() applies it before the first call.
  ScopedEnv utc("TZ", "UTC");
  ::tzset();
  // One day, one hour and 62 seconds after the epoch is 1970-01-02 01:01:02; the name writes the
  // time with dashes.
  auto first = checkpointName(86400 + 3600 + 62);
  auto second = checkpointName(86400 + 3600 + 62);
  ASSERT_TRUE(first && second);
  const std::string prefix = "Before compaction 1970-01-02 01-01-02 ";
  ASSERT_TRUE(first->starts_with(prefix)) << *first;
  const std::string suffix = first->substr(prefix.size());
  EXPECT_EQ(suffix.size(), 16u);
  EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos) << suffix;
  // Both names are made for the same second, so only the random digits keep one checkpoint from
  // overwriting the other.
  EXPECT_NE(*first, *second);
  ASSERT_TRUE(sessionName(*first));
  // A checkpoint is saved under this name, so it must pass the name rules unchanged. It has 38
  // characters of prefix and 16 digits, 54 in all, below the limit of 80.
  EXPECT_EQ(*sessionName(*first), *first);
}

TEST_F(SessionStoreTest, CompactSavesTheCheckpointBeforeReplacingTheHistory) {
  // The file must exist, because Load drops selections that it cannot read and the path check at
  // the end would then fail.
  writeFile(project_.path() + "/a.go", "package a\n");
  std::vector<wire::Message> history = kHistory;
  std::string notes = "old notes";
  // `history` and `notes` are changed in place: on success the history is emptied and the notes
  // become the cleaned draft.
  auto done = Compact(store_, history, notes, {"a.go"}, "  new notes\r\nsecond line \n");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->Notes, "new notes\nsecond line");
  EXPECT_EQ(notes, done->Notes);
  EXPECT_TRUE(history.empty());
  EXPECT_EQ(base::encodeJson(*done),
            R"({"notes":"new notes\nsecond line","checkpoint":")" + done->Checkpoint + "\"}");
  // The checkpoint holds the workbench as it was, with its notes, not the draft.
  auto saved = Load(store_, done->Checkpoint);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->History, kHistory);
  EXPECT_EQ(saved->Notes, "old notes");
  EXPECT_EQ(saved->Paths, std::vector<std::string>{"a.go"});
  EXPECT_EQ(List(store_)->at(0).Name, done->Checkpoint);
}

// The first four rows fail on the draft or the empty transcript. The last has a good draft and
// fails only when the checkpoint is saved, which proves that the history is not cleared before
// that save succeeds.
TEST_F(SessionStoreTest, ARefusedCompactionChangesNothing) {
  std::vector<std::string> nine(9, "a.go");
  struct Case {
    std::vector<wire::Message> history;
    std::string draft;
    std::vector<std::string> paths;
    std::string err;
  } cases[] = {
      {kHistory, " \n ", {}, "save a draft between 1 and 2,048 bytes to compact the workbench"},
      {kHistory, std::string(2049, 'd'), {},
       "save a draft between 1 and 2,048 bytes to compact the workbench"},
      {kHistory, "a\x01b", {}, "save a draft between 1 and 2,048 bytes to compact the workbench"},
      {{}, "draft", {}, "there is no transcript to compact"},
      // The checkpoint cannot be saved: the workbench stays as it was.
      {kHistory, "draft", nine, "the session contains an invalid source selection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<wire::Message> history = c.history;
    std::string notes = "kept";
    auto done = Compact(store_, history, notes, c.paths, c.draft);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.err);
    EXPECT_EQ(history, c.history);
    EXPECT_EQ(notes, "kept");
  }
  // Checked after all cases, so none of them may have left a checkpoint behind.
  EXPECT_TRUE(List(store_)->empty());
}

}  // namespace
}  // namespace varnu::studio
