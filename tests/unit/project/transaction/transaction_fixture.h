// A project folder and a user configuration folder for in-process tests of
// the edit transaction, with helpers to look at what a batch left behind.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/root_dir.h"
#include "project/transaction/journal.h"
#include "project/transaction/undo_history.h"
#include "support/fixtures.h"
#include "unit/project/transaction/batch_ops.h"

namespace varnu::testing {

// Gives a test one temporary project and runs edit batches on it inside the test process. The
// constructor sets the configuration folder before it opens the root, then keeps the journal path
// it gets from the edit lock; the history helpers start from that path. A test hands operation
// texts to apply(), which turns them into changes against the files as they are at that moment,
// and then reads texts, modes, records and leftover stage files back.
class TxnProject {
 public:
  TxnProject() {
    ::setenv("XDG_CONFIG_HOME", home.configDir().c_str(), 1);
    auto opened = platform::RootDir::open(dir.path());
    EXPECT_TRUE(opened) << opened.error().message();
    root.emplace(std::move(*opened));
    auto lock = project::lockEdits(*root);
    EXPECT_TRUE(lock) << lock.error().message();
    // Only the path outlives the constructor: the result of lockEdits is a local, destroyed before
    // a test makes its first edit.
    journal = lock->journalPath;
  }

  std::string path(const std::string& rel) const { return dir.path() + "/" + rel; }
  // The mode is set by chmod after the write, so the umask does not change it.
  void write(const std::string& rel, const std::string& text, mode_t mode = 0644) const {
    writeFile(path(rel), text);
    ::chmod(path(rel).c_str(), mode);
  }
  std::string read(const std::string& rel) const { return readFile(path(rel)); }
  bool exists(const std::string& rel) const {
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    struct stat st {};
    return ::lstat(path(rel).c_str(), &st) == 0;
  }
  mode_t mode(const std::string& rel) const {
    struct stat st {};
    ::lstat(path(rel).c_str(), &st);
    return st.st_mode & 0777;
  }

  base::Result<std::vector<project::Change>> changes(const std::vector<std::string>& ops) const {
    return changesOf(*root, ops);
  }
  base::Status apply(const std::vector<std::string>& ops) const {
    std::vector<project::Change> list = VARNU_TRY(changes(ops));
    return project::Apply(*root, list, {});
  }
  // The id comes from a fresh preview, so tests of a stale id call PreviewUndo and Undo
  // themselves.
  base::Status undo() const {
    project::UndoPreview preview = VARNU_TRY(project::PreviewUndo(*root));
    return project::Undo(*root, preview.id);
  }
  project::undoHistory history() const {
    auto h = project::readUndoHistory(journal);
    EXPECT_TRUE(h) << h.error().message();
    return h ? *h : project::undoHistory{};
  }
  bool journalExists() const {
    struct stat st {};
    return ::lstat(journal.c_str(), &st) == 0;
  }
  // Stage files anywhere in the project.
  std::vector<std::string> stages() const { return stagesUnder(""); }
  // Names in the transaction folder that start with the journal's name and
  // ".past-".
  std::vector<std::string> historyFiles() const {
    // For a journal "/c/j" the folder is "/c" and the prefix "j.past-".
    std::string folder = journal.substr(0, journal.rfind('/'));
    std::string prefix = journal.substr(journal.rfind('/') + 1) + ".past-";
    std::vector<std::string> out;
    for (const auto& name : list(folder)) {
      if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    return out;
  }

  HomeFixture home;
  TempDir dir;
  std::optional<platform::RootDir> root;
  std::string journal;

 private:
  static std::vector<std::string> list(const std::string& folder) {
    std::vector<std::string> out;
    // A folder that cannot be opened gives an empty list, not a failure.
    if (DIR* d = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
      }
      ::closedir(d);
    }
    return out;
  }
  std::vector<std::string> stagesUnder(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& name : list(rel.empty() ? dir.path() : path(rel))) {
      std::string child = rel.empty() ? name : rel + "/" + name;
      // Links to folders are not followed, so the recursion cannot loop through them.
      struct stat st {};
      ::lstat(path(child).c_str(), &st);
      if (S_ISDIR(st.st_mode)) {
        for (auto& s : stagesUnder(child)) out.push_back(s);
      } else if (name.rfind(".varnu-stage-", 0) == 0) {
        out.push_back(child);
      }
    }
    return out;
  }
};

}  // namespace varnu::testing
