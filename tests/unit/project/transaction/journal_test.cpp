// Journal records: validation rules, strict reading, the saved format, and
// the project key and lock.
#include "project/transaction/journal.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <sys/stat.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "base/random.h"
#include "project/selection/paths.h"
#include "support/runner.h"
#include "unit/project/transaction/transaction_fixture.h"

namespace varnu::project {
namespace {

// Checks the journal from the rules of a single record up to the files on disk. The validation
// table alters a good journal in one respect and compares the error; the record tests write and
// read JSON through saveRecord and readJournal; the location tests derive the project key, take
// the lock and look at the folder that holds the records. The last group uses two projects whose
// names differ in case, driven partly in this process and partly through txn_driver children, so
// both sides must use the same configuration folder.
const std::string kID = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

// Makes a file entry that is valid as it stands, with differing, non-empty texts and no identity.
// The table below shows that each of these is required of a replacement.
journalFile replacement(std::string path) {
  return journalFile{.Path = std::move(path), .Before = "a\n", .After = "b\n", .Mode = 0644};
}
// Mode 0600 is part of the rule for a creation outside an undo, so cases that build a move from
// this entry have to set the mode themselves.
journalFile creation(std::string path) {
  return journalFile{.Path = std::move(path), .After = "new\n", .Mode = 0600, .Create = true};
}
// A removal keeps the old text and must carry an identity; its new text stays empty.
journalFile removal(std::string path) {
  return journalFile{
      .Path = std::move(path), .Before = "old\n", .Mode = 0644, .Remove = true, .Identity = "1:0:2:3"};
}

// Each change gets its own copy of the base journal and alters it in place. The error is compared
// as a whole message, which tells the rules of the batch, of a file and of a move apart.
struct ValidateCase {
  const char* name;
  std::function<void(editJournal&)> change;
  const char* error;  // nullptr: valid
};

// The cases address the base journal by index: Files[0] is the replacement of a.txt, Files[1] the
// removal of old.txt and Files[2] the creation of new.txt. Reordering it would silently make them
// test other rules. The size cases sit one past a limit, such as 24577 bytes for a creation, and
// mode 04644 has a bit outside 0777.
TEST(JournalValidate, Rules) {
  const ValidateCase cases[] = {
      {"valid batch", [](editJournal&) {}, nullptr},
      {"id of 31 digits", [](editJournal& j) { j.ID.pop_back(); }, "invalid edit transaction"},
      {"id not hex", [](editJournal& j) { j.ID[0] = 'g'; }, "invalid edit transaction"},
      {"undoOf equal to id", [](editJournal& j) { j.UndoOf = j.ID; }, "invalid edit transaction"},
      {"undoOf short", [](editJournal& j) { j.UndoOf = "abc"; }, "invalid edit transaction"},
      {"no files", [](editJournal& j) { j.Files.clear(); }, "invalid edit transaction"},
      {"five files",
       [](editJournal& j) {
         // Five entries that are each valid, with distinct paths, so the number of files is what
         // gets refused. The error is that of the batch, not of a file.
         j.Files = {replacement("a"), replacement("b"), replacement("c"), replacement("d"),
                    replacement("e")};
       },
       "invalid edit transaction"},
      {"path not approved", [](editJournal& j) { j.Files[0].Path = "../x"; },
       "edit transaction contains an invalid file"},
      {"stage file name", [](editJournal& j) { j.Files[0].Path = ".varnu-stage-x-0"; },
       "edit transaction contains an invalid file"},
      {"same path in another case", [](editJournal& j) { j.Files.push_back(replacement("A.TXT")); },
       "edit transaction contains an invalid file"},
      {"mode beyond permission bits", [](editJournal& j) { j.Files[0].Mode = 04644; },
       "edit transaction contains an invalid file"},
      {"identity too long", [](editJournal& j) { j.Files[1].Identity = std::string(97, 'a'); },
       "edit transaction contains an invalid file"},
      {"text with an escape", [](editJournal& j) { j.Files[0].After = "\x1b[2J"; },
       "edit transaction contains an invalid file"},
      {"replacement without change", [](editJournal& j) { j.Files[0].After = j.Files[0].Before; },
       "edit transaction contains an invalid file"},
      {"replacement emptying a file", [](editJournal& j) { j.Files[0].After.clear(); },
       "edit transaction contains an invalid file"},
      {"replacement with identity", [](editJournal& j) { j.Files[0].Identity = "1:0:2:3"; },
       "edit transaction contains an invalid file"},
      {"creation with mode 0644", [](editJournal& j) { j.Files[2].Mode = 0644; },
       "edit transaction contains an invalid file"},
      {"creation with old text", [](editJournal& j) { j.Files[2].Before = "x"; },
       "edit transaction contains an invalid file"},
      {"creation without text", [](editJournal& j) { j.Files[2].After.clear(); },
       "edit transaction contains an invalid file"},
      {"creation over 24576 bytes", [](editJournal& j) { j.Files[2].After = std::string(24577, 'x'); },
       "edit transaction contains an invalid file"},
      {"creation and removal", [](editJournal& j) { j.Files[2].Remove = true; },
       "edit transaction contains an invalid file"},
      {"creation with a reserved character", [](editJournal& j) { j.Files[2].Path = "a?.txt"; },
       "edit transaction contains an invalid file"},
      {"removal without identity", [](editJournal& j) { j.Files[1].Identity.clear(); },
       "edit transaction contains an invalid file"},
      {"removal with new text", [](editJournal& j) { j.Files[1].After = "x"; },
       "edit transaction contains an invalid file"},
      {"removal without text in an undo",
       [](editJournal& j) {
         // An undo loosens some rules for creations, but a removal must still hold the old text.
         j.UndoOf = kOther;
         j.Files[1].Before.clear();
       },
       "edit transaction contains an invalid file"},
      {"creation with identity in an undo",
       [](editJournal& j) {
         // Being an undo doesn't let a creation carry an Identity.
         j.UndoOf = kOther;
         j.Files[2].Identity = "1:0:2:3";
       },
       "edit transaction contains an invalid file"},
      {"undo creation of any mode and size",
       [](editJournal& j) {
         // An undo may have to bring back a file as it was, so neither mode 0600 nor the limit of
         // 24576 bytes applies: 0755 and 30000 bytes pass.
         j.UndoOf = kOther;
         j.Files[2].Mode = 0755;
         j.Files[2].After = std::string(30000, 'x');
       },
       nullptr},
      {"move", [](editJournal& j) {
         // A complete move: the two entries name each other and share one mode. The helpers give
         // 0600 and 0644, so the creation takes the mode of the removal, which is accepted here
         // without an undo.
         j.Files = {creation("to.txt"), removal("from.txt")};
         j.Files[0].Partner = "from.txt";
         j.Files[1].Partner = "to.txt";
         j.Files[0].Mode = j.Files[1].Mode;
       }, nullptr},
      {"move with one end", [](editJournal& j) {
         // The partner from.txt has no entry in the batch, so the move lacks its removing end.
         j.Files = {creation("to.txt")};
         j.Files[0].Partner = "from.txt";
       }, "edit transaction contains an incomplete move"},
      {"move with modes that differ", [](editJournal& j) {
         // Same pair as the valid move, but the modes stay at 0600 and 0644.
         j.Files = {creation("to.txt"), removal("from.txt")};
         j.Files[0].Partner = "from.txt";
         j.Files[1].Partner = "to.txt";
       }, "edit transaction contains an incomplete move"},
      {"move partner in another case", [](editJournal& j) {
         // Partner names are matched exactly, letter case included, whereas two entries whose
         // paths differ only in case count as the same path.
         j.Files = {creation("to.txt"), removal("from.txt")};
         j.Files[0].Partner = "FROM.txt";
         j.Files[1].Partner = "to.txt";
         j.Files[0].Mode = j.Files[1].Mode;
       }, "edit transaction contains an incomplete move"},
      {"move end that is neither", [](editJournal& j) {
         // A replacement can't be an end of a move. This is caught by the rules for a file, hence
         // the other message.
         j.Files[0].Partner = "zzz.txt";
       }, "edit transaction contains an invalid file"},
      {"linked replacement", [](editJournal& j) {
         // A link needs PriorCreation and PriorIdentity together; WrittenIdentity may stay empty.
         j.Files[0].PriorCreation = kOther;
         j.Files[0].PriorIdentity = "1:0:2:3";
       }, nullptr},
      {"link naming its own batch", [](editJournal& j) {
         // The link names the journal's own ID, and a batch can't be its own predecessor.
         j.Files[0].PriorCreation = kID;
         j.Files[0].PriorIdentity = "1:0:2:3";
       }, "edit transaction contains an invalid file"},
      {"link without identity", [](editJournal& j) { j.Files[0].PriorCreation = kOther; },
       "edit transaction contains an invalid file"},
      {"identities without link", [](editJournal& j) { j.Files[0].WrittenIdentity = "1:0:2:3"; },
       "edit transaction contains an invalid file"},
      {"linked creation outside an undo", [](editJournal& j) {
         // The link itself is well formed; it is refused because the entry is a creation and
         // UndoOf is empty.
         j.Files[2].PriorCreation = kOther;
         j.Files[2].PriorIdentity = "1:0:2:3";
       }, "edit transaction contains an invalid file"},
      {"linked removal with another identity", [](editJournal& j) {
         // For a removal, PriorIdentity has to equal Identity, here 9:9:9:9 against 1:0:2:3. The
         // next case differs just in making them equal, and passes.
         j.Files[1].PriorCreation = kOther;
         j.Files[1].PriorIdentity = "9:9:9:9";
       }, "edit transaction contains an invalid file"},
      {"linked removal", [](editJournal& j) {
         j.Files[1].PriorCreation = kOther;
         j.Files[1].PriorIdentity = j.Files[1].Identity;
       }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that one alteration can't leak into the next. UndoOf starts
    // empty, which makes it an ordinary batch.
    editJournal j{kID, {replacement("a.txt"), removal("old.txt"), creation("new.txt")}, ""};
    c.change(j);
    auto status = j.validate();
    if (c.error) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    } else {
      EXPECT_TRUE(status) << status.error().message();
    }
  }
}

// Pins the saved bytes, including key order and the final line feed. Modes are decimal: 0644 is
// 6*64 + 4*8 + 4 = 420. Unset flags, an empty undoOf and an empty identity are left out, but an
// empty after is still written.
TEST(JournalRecord, SavedAsCompactJsonWithOmittedKeys) {
  testing::TempDir dir;
  editJournal j{kID, {replacement("a.txt"), removal("old.txt")}, ""};
  std::string path = dir.path() + "/k.json";
  ASSERT_TRUE(saveRecord(path, j));
  EXPECT_EQ(testing::readFile(path),
            R"({"id":"0123456789abcdef0123456789abcdef","files":[)"
            R"({"path":"a.txt","before":"a\n","after":"b\n","mode":420},)"
            R"({"path":"old.txt","before":"old\n","after":"","mode":420,"remove":true,)"
            R"("identity":"1:0:2:3"}]})"
            "\n");
  // Reading back must give an equal journal, so the omitted keys have to come back as their
  // defaults.
  auto back = readJournal(path);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, j);
  // Nothing but the record is left in the folder.
  EXPECT_EQ(testing::snapshotTree(dir.path()).size(), 1u);
}

// Each content is written to the same path and read back. The bad ones stay close to a valid
// record, so that a single deviation explains the refusal.
TEST(JournalRecord, StrictReading) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/k.json";
  const std::string good = R"({"id":")" + kID +
                           R"(","files":[{"path":"a.txt","before":"a","after":"b","mode":420}]})";
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  };
  // Malformed and oversized records give this message with no further detail. A record that parses
  // but breaks a batch rule adds the validation error after a colon.
  const std::string unreadable = "could not read edit records at " + path;
  // The oversized case pads with spaces, which the first case shows to be harmless, so length
  // alone fails it. The NUL case passes its length of 3 explicitly, as the string would otherwise
  // end at the NUL and add nothing.
  const Case cases[] = {
      {"valid with trailing white space", good + "\n \n", ""},
      {"unknown key", R"({"id":")" + kID + R"(","extra":1,"files":[]})", unreadable},
      {"unknown key in a file",
       R"({"id":")" + kID + R"(","files":[{"path":"a.txt","mode":420,"size":1}]})", unreadable},
      {"two values", good + good, unreadable},
      {"a NUL byte after the value", good + std::string("\0{}", 3), unreadable},
      {"not JSON", "{", unreadable},
      {"mode as text",
       R"({"id":")" + kID + R"(","files":[{"path":"a.txt","before":"a","after":"b","mode":"420"}]})",
       unreadable},
      {"over the size limit", good + std::string(kJournalRecordLimit, ' '), unreadable},
      {"valid JSON, invalid batch", R"({"id":"abc","files":[]})",
       unreadable + ": invalid edit transaction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(path, c.content);
    auto j = readJournal(path);
    if (c.error.empty()) {
      EXPECT_TRUE(j) << j.error().message();
    } else {
      ASSERT_FALSE(j);
      EXPECT_EQ(j.error().message(), c.error);
    }
  }
  ::unlink(path.c_str());
  // A missing record is its own kind of error, so a caller can tell that there is no journal from
  // one that can't be read.
  auto missing = readJournal(path);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::errorIs(missing.error(), base::ErrorKind::kNotFound));
}

TEST(JournalLocation, KeyIsTheDigestOfTheCanonicalRoot) {
  testing::TxnProject p;
  std::string linkPath = p.home.home() + "/Linked";
  // The same folder is opened directly and through a symbolic link. Equal keys mean that both ways
  // lead to the same journal and lock.
  ASSERT_EQ(::symlink(p.dir.path().c_str(), linkPath.c_str()), 0);
  auto viaLink = platform::RootDir::open(linkPath);
  ASSERT_TRUE(viaLink);
  auto key = projectKey(*p.root);
  auto linkedKey = projectKey(*viaLink);
  ASSERT_TRUE(key && linkedKey);
  EXPECT_EQ(*key, *linkedKey);

  // This file system tells letter cases apart, so the path is taken as it is.
  std::string canonical = *p.root->canonicalPath();
  // The digest below is taken over the path exactly as spelled, which is the right expectation
  // only where the path isn't folded.
  ASSERT_FALSE(pathFoldsCase(canonical));
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(canonical.data(), canonical.size(), digest, &n, EVP_sha256(), nullptr);
  // The 32 bytes of SHA-256 become 64 hex digits, the length the sweep test below cuts out of the
  // journal's file name.
  EXPECT_EQ(*key, base::hexEncode(std::string_view(reinterpret_cast<char*>(digest), n)));
  EXPECT_EQ(p.journal, p.home.configDir() + "/VarnuAI/edit-transactions/" + *key + ".json");
  EXPECT_EQ(testing::snapshotTree(p.home.configDir() + "/VarnuAI").count("edit-transactions"), 1u);
  struct stat st {};
  ASSERT_EQ(::stat((p.home.configDir() + "/VarnuAI/edit-transactions").c_str(), &st), 0);
  // The mask drops the file type bits that stat also returns in st_mode. The folder must be open
  // to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(JournalLocation, SecondLockFailsAtOnceAndReleaseFreesIt) {
  testing::TxnProject p;
  {
    // The inner block bounds the life of the first lock. It is still held when the second is asked
    // for, and leaving the block releases it, so the last call can succeed. The second attempt
    // comes from the same process, so the lock has to exclude that too.
    auto first = lockEdits(*p.root);
    ASSERT_TRUE(first);
    auto second = lockEdits(*p.root);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "another Varnu edit is writing to this project");
  }
  EXPECT_TRUE(lockEdits(*p.root));
}

// Two folders whose names differ only in letter case, on a file system that
// tells them apart, each a project of its own.
class CaseDistinctProjects : public ::testing::Test {
 protected:
  // Setting XDG_CONFIG_HOME affects calls made in this process; children get their environment
  // from home.env. Each a.txt holds the name of its own folder, so a write to the wrong project
  // shows in the text.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", home.configDir().c_str(), 1);
    for (const char* name : {"Proj", "proj"}) {
      ASSERT_EQ(::mkdir((parent.path() + "/" + name).c_str(), 0755), 0);
      testing::writeFile(parent.path() + "/" + name + "/a.txt", std::string(name) + "\n");
    }
    upper.emplace(platform::RootDir::open(parent.path() + "/Proj").value());
    lower.emplace(platform::RootDir::open(parent.path() + "/proj").value());
  }
  // Runs txn_driver with the folder as its working directory, which is how the child is told which
  // project to use.
  testing::RunResult driver(const std::string& folder, std::vector<std::string> args,
                            std::map<std::string, std::string> env = {}) {
    testing::RunOptions o;
    o.binary = TXN_DRIVER;
    o.args = std::move(args);
    o.cwd = parent.path() + "/" + folder;
    o.env = home.env(env);
    return testing::runVarnu(o);
  }
  // Takes the lock just to learn the path. The temporary result ends with the return statement and
  // frees the lock, so drivers started afterwards aren't shut out.
  std::string journalOf(const platform::RootDir& root) { return lockEdits(root)->journalPath; }
  bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  // Members are destroyed in reverse order, so the open roots go before the temporary folders they
  // point into.
  testing::HomeFixture home;
  testing::TempDir parent;
  std::optional<platform::RootDir> upper, lower;
};

TEST_F(CaseDistinctProjects, KeepTheirOwnJournalLockAndHistory) {
  EXPECT_NE(*projectKey(*upper), *projectKey(*lower));
  // The first lock is still held while the other project's lock is taken, so a shared lock file
  // would make the second call fail.
  auto first = lockEdits(*upper);
  ASSERT_TRUE(first);
  EXPECT_TRUE(lockEdits(*lower)) << "a lock of one is no lock of the other";
}

TEST_F(CaseDistinctProjects, RecoverInTheOtherFolderLeavesAKilledBatchAlone) {
  const std::string journal = journalOf(*upper);
  // Stop the writer at the first step after its journal record is saved.
  bool stopped = false;
  for (int k = 1; k < 40 && !stopped; ++k) {
    // Each pass restores the old text and recovers, so the run killed at failpoint k doesn't build
    // on what the one before it left. The first kill that leaves a journal ends the loop, and the
    // bound of 40 stops it if none does.
    testing::writeFile(parent.path() + "/Proj/a.txt", "Proj\n");
    driver("Proj", {"recover"});
    driver("Proj", {"apply", "replace:a.txt=EDITED\\n"}, {{"VARNU_TEST_STOP_AT", std::to_string(k)}});
    stopped = exists(journal);
  }
  ASSERT_TRUE(stopped);

  // Recovery in the lower-case folder must report nothing to do while the other project's journal
  // is there, and must leave that journal and its own file untouched.
  testing::RunResult other = driver("proj", {"recover"});
  EXPECT_EQ(other.out, "No interrupted Varnu edit for this project.\n");
  EXPECT_TRUE(exists(journal)) << "the other folder's recovery took this journal";
  EXPECT_EQ(testing::readFile(parent.path() + "/proj/a.txt"), "proj\n");

  testing::RunResult own = driver("Proj", {"recover"});
  EXPECT_EQ(own.exitCode, 0) << own.err;
  EXPECT_FALSE(exists(journal));
  std::string text = testing::readFile(parent.path() + "/Proj/a.txt");
  // Both directions of recovery are accepted, since this test is about whose journal is handled,
  // not about which way it goes.
  EXPECT_TRUE(text == "Proj\n" || text == "EDITED\n") << text;
}

TEST_F(CaseDistinctProjects, UndoInTheOtherFolderFindsNothing) {
  ASSERT_TRUE(driver("Proj", {"apply", "replace:a.txt=EDITED\\n"}).exitCode == 0);
  // The edit is in the history of Proj by now, so a history shared between the two folders would
  // offer it here.
  auto preview = PreviewUndo(*lower);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().message(), "there is no saved edit to undo in this project");
  EXPECT_EQ(testing::readFile(parent.path() + "/proj/a.txt"), "proj\n");
  // Undoing in the right folder then works, which shows that the saved edit was there all along
  // and merely not visible from the other project.
  testing::RunResult own = driver("Proj", {"undo"});
  EXPECT_EQ(own.exitCode, 0) << own.err;
  EXPECT_EQ(testing::readFile(parent.path() + "/Proj/a.txt"), "Proj\n");
}

TEST(JournalLocation, TakingTheLockSweepsOnlyThisProjectsStaleTemporaries) {
  testing::TxnProject p;
  const std::string folder = p.journal.substr(0, p.journal.rfind('/'));
  // The journal's name is the key followed by .json, so the 64 characters after the slash are the
  // key.
  const std::string key = p.journal.substr(folder.size() + 1, 64);
  const std::string other(64, 'f');
  // Both names begin with this project's key and contain .json.pending-: one belongs to the
  // journal itself, the other to a history record.
  const std::vector<std::string> mine = {key + ".json.pending-x1", key + ".json.past-" + kID +
                                                                     ".json.pending-x2"};
  // Three near misses that must survive: a temporary under another project's key, one without a
  // key, and a finished history record of this project, which has no pending part.
  const std::vector<std::string> kept = {other + ".json.pending-x3", ".pending-x4",
                                         key + ".json.past-" + kID + ".json"};
  for (const auto& name : mine) testing::writeFile(folder + "/" + name, "texts");
  for (const auto& name : kept) testing::writeFile(folder + "/" + name, "texts");
  // The sweep happens while the lock is being taken. The lock is released again at the end of this
  // statement, and the checks below need just the files.
  ASSERT_TRUE(lockEdits(*p.root));
  struct stat st {};
  for (const auto& name : mine) {
    EXPECT_NE(::lstat((folder + "/" + name).c_str(), &st), 0) << name;
  }
  for (const auto& name : kept) {
    EXPECT_EQ(::lstat((folder + "/" + name).c_str(), &st), 0) << name;
  }
}

}  // namespace
}  // namespace varnu::project
