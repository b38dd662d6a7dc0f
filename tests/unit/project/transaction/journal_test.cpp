// Journal records: validation rules, strict reading, the saved format, and
// the project key and lock.
#include "project/transaction/journal.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/random.h"
#include "project/selection/paths.h"
#include "unit/project/transaction/transaction_fixture.h"

namespace varnu::project {
namespace {

const std::string kID = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

journalFile replacement(std::string path) {
  return journalFile{.Path = std::move(path), .Before = "a\n", .After = "b\n", .Mode = 0644};
}
journalFile creation(std::string path) {
  return journalFile{.Path = std::move(path), .After = "new\n", .Mode = 0600, .Create = true};
}
journalFile removal(std::string path) {
  return journalFile{
      .Path = std::move(path), .Before = "old\n", .Mode = 0644, .Remove = true, .Identity = "1:0:2:3"};
}

struct ValidateCase {
  const char* name;
  std::function<void(editJournal&)> change;
  const char* error;  // nullptr: valid
};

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
         j.UndoOf = kOther;
         j.Files[1].Before.clear();
       },
       "edit transaction contains an invalid file"},
      {"creation with identity in an undo",
       [](editJournal& j) {
         j.UndoOf = kOther;
         j.Files[2].Identity = "1:0:2:3";
       },
       "edit transaction contains an invalid file"},
      {"undo creation of any mode and size",
       [](editJournal& j) {
         j.UndoOf = kOther;
         j.Files[2].Mode = 0755;
         j.Files[2].After = std::string(30000, 'x');
       },
       nullptr},
      {"move", [](editJournal& j) {
         j.Files = {creation("to.txt"), removal("from.txt")};
         j.Files[0].Partner = "from.txt";
         j.Files[1].Partner = "to.txt";
         j.Files[0].Mode = j.Files[1].Mode;
       }, nullptr},
      {"move with one end", [](editJournal& j) {
         j.Files = {creation("to.txt")};
         j.Files[0].Partner = "from.txt";
       }, "edit transaction contains an incomplete move"},
      {"move with modes that differ", [](editJournal& j) {
         j.Files = {creation("to.txt"), removal("from.txt")};
         j.Files[0].Partner = "from.txt";
         j.Files[1].Partner = "to.txt";
       }, "edit transaction contains an incomplete move"},
      {"move partner in another case", [](editJournal& j) {
         j.Files = {creation("to.txt"), removal("from.txt")};
         j.Files[0].Partner = "FROM.txt";
         j.Files[1].Partner = "to.txt";
         j.Files[0].Mode = j.Files[1].Mode;
       }, "edit transaction contains an incomplete move"},
      {"move end that is neither", [](editJournal& j) {
         j.Files[0].Partner = "zzz.txt";
       }, "edit transaction contains an invalid file"},
      {"linked replacement", [](editJournal& j) {
         j.Files[0].PriorCreation = kOther;
         j.Files[0].PriorIdentity = "1:0:2:3";
       }, nullptr},
      {"link naming its own batch", [](editJournal& j) {
         j.Files[0].PriorCreation = kID;
         j.Files[0].PriorIdentity = "1:0:2:3";
       }, "edit transaction contains an invalid file"},
      {"link without identity", [](editJournal& j) { j.Files[0].PriorCreation = kOther; },
       "edit transaction contains an invalid file"},
      {"identities without link", [](editJournal& j) { j.Files[0].WrittenIdentity = "1:0:2:3"; },
       "edit transaction contains an invalid file"},
      {"linked creation outside an undo", [](editJournal& j) {
         j.Files[2].PriorCreation = kOther;
         j.Files[2].PriorIdentity = "1:0:2:3";
       }, "edit transaction contains an invalid file"},
      {"linked removal with another identity", [](editJournal& j) {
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
  auto back = readJournal(path);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, j);
  // Nothing but the record is left in the folder.
  EXPECT_EQ(testing::snapshotTree(dir.path()).size(), 1u);
}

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
  const std::string unreadable = "could not read edit records at " + path;
  const Case cases[] = {
      {"valid with trailing white space", good + "\n \n", ""},
      {"unknown key", R"({"id":")" + kID + R"(","extra":1,"files":[]})", unreadable},
      {"unknown key in a file",
       R"({"id":")" + kID + R"(","files":[{"path":"a.txt","mode":420,"size":1}]})", unreadable},
      {"two values", good + good, unreadable},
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
  auto missing = readJournal(path);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::errorIs(missing.error(), base::ErrorKind::kNotFound));
}

TEST(JournalLocation, KeyIsTheDigestOfTheLowerCasedCanonicalRoot) {
  testing::TxnProject p;
  std::string linkPath = p.home.home() + "/Linked";
  ASSERT_EQ(::symlink(p.dir.path().c_str(), linkPath.c_str()), 0);
  auto viaLink = platform::RootDir::open(linkPath);
  ASSERT_TRUE(viaLink);
  auto key = projectKey(*p.root);
  auto linkedKey = projectKey(*viaLink);
  ASSERT_TRUE(key && linkedKey);
  EXPECT_EQ(*key, *linkedKey);

  std::string lower = lowerPath(*p.root->canonicalPath());
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(lower.data(), lower.size(), digest, &n, EVP_sha256(), nullptr);
  EXPECT_EQ(*key, base::hexEncode(std::string_view(reinterpret_cast<char*>(digest), n)));
  EXPECT_EQ(p.journal, p.home.configDir() + "/VarnuAI/edit-transactions/" + *key + ".json");
  EXPECT_EQ(testing::snapshotTree(p.home.configDir() + "/VarnuAI").count("edit-transactions"), 1u);
  struct stat st {};
  ASSERT_EQ(::stat((p.home.configDir() + "/VarnuAI/edit-transactions").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(JournalLocation, SecondLockFailsAtOnceAndReleaseFreesIt) {
  testing::TxnProject p;
  {
    auto first = lockEdits(*p.root);
    ASSERT_TRUE(first);
    auto second = lockEdits(*p.root);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "another Varnu edit is writing to this project");
  }
  EXPECT_TRUE(lockEdits(*p.root));
}

}  // namespace
}  // namespace varnu::project
