// Files on Windows: modes as the read-only attribute, the atomic replace,
// plain reads that never reach a device or a pipe, trees with read-only
// files, and paths as the program writes them.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "base/context.h"
#include "base/random.h"
#include "os/windows/handles.h"
#include "os/windows/text.h"
#include "platform/atomic_save.h"
#include "platform/fd_io.h"
#include "platform/root_dir.h"
#include "platform/tree.h"
#include "support/fixtures.h"
#include "unit/platform/descriptor_probe.h"

namespace varnu::platform {
namespace {

using testing::TempDir;
using testing::readFile;
using testing::writeFile;

bool readOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(os::widePath(path).c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

TEST(FilesOnWindows, ModesAreTheReadOnlyAttribute) {
  TempDir dir;
  RootDir root = *RootDir::open(dir.path());
  {
    UniqueFd file = root.open("ro.txt", OpenMode::kCreateNew, 0444).value();
    // The handle that made it still writes, as a descriptor of a new 0444
    // file does.
    ASSERT_TRUE(writeSyncClose(std::move(file), "ro.txt", "kept"));
  }
  EXPECT_TRUE(readOnly(dir.path() + "/ro.txt"));
  EXPECT_EQ(root.status("ro.txt")->mode, 0444u);
  EXPECT_EQ(readFile(dir.path() + "/ro.txt"), "kept");

  UniqueFd file = root.open("rw.txt", OpenMode::kCreateNew, 0600).value();
  ASSERT_TRUE(writeSyncClose(std::move(file), "rw.txt", "x", {.mode = 0444}));
  EXPECT_TRUE(readOnly(dir.path() + "/rw.txt"));
  UniqueFd again = openFile(dir.path() + "/rw.txt", OpenMode::kRead).value();
  EXPECT_EQ(fileStatus(again.get())->mode, 0444u);
  again.reset();

  ASSERT_TRUE(root.mkdir("sub", 0700));
  EXPECT_EQ(root.status("sub")->mode, 0755u);
  EXPECT_EQ(pathStatus(dir.path() + "/sub")->mode, 0755u);

  // Read-only files go and are replaced as on POSIX, where only the folder's
  // bits count.
  ASSERT_TRUE(root.rename("rw.txt", "ro.txt"));
  EXPECT_EQ(readFile(dir.path() + "/ro.txt"), "x");
  ASSERT_TRUE(root.remove("ro.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/ro.txt"));
}

TEST(FilesOnWindows, AtomicSaveReplacesTheFileObjectAsAWhole) {
  TempDir dir;
  const std::string target = dir.path() + "/settings.json";
  writeFile(target, std::string(1000, 'o'));
  const FileIdentity old = linkStatus(target)->identity;
  ASSERT_TRUE(saveFileAtomically(target, "new\n", {.tempPattern = "settings-*.json"}));
  EXPECT_EQ(readFile(target), "new\n");
  EXPECT_NE(linkStatus(target)->identity, old);
  EXPECT_FALSE(readOnly(target));
  ASSERT_TRUE(saveFileAtomically(dir.path() + "/tool.json", "{}", {.mode = 0444}));
  EXPECT_TRUE(readOnly(dir.path() + "/tool.json"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);

  // A second name that must not replace anything: published by a hard link.
  TempFile temp = createTempFile(dir.path(), ".publish-*").value();
  ASSERT_TRUE(writeSyncClose(temp.takeFile(), temp.path(), "complete"));
  ASSERT_TRUE(publishByLink(temp.path(), dir.path() + "/published"));
  EXPECT_EQ(linkStatus(dir.path() + "/published")->identity, linkStatus(temp.path())->identity);
  auto taken = publishByLink(temp.path(), target);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(),
            "link \"" + temp.path() + "\" \"" + target + "\": File exists");
  EXPECT_EQ(readFile(target), "new\n");
}

TEST(FilesOnWindows, PlainReadsRefuseDevicesAndPipesWithoutWaiting) {
  const std::string pipeName =
      "//./pipe/varnu-test-" + base::hexEncode(base::secureRandomBytes(8).value());
  HANDLE server = CreateNamedPipeW(os::widePath(pipeName).c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  UniqueFd ownedServer(os::descriptorOf(server));

  for (const std::string& name : {std::string("NUL"), std::string("//./NUL"), pipeName}) {
    SCOPED_TRACE(name);
    auto plain = openFile(name, OpenMode::kReadPlain);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message().rfind("open ", 0), 0u) << plain.error().message();
  }
  // An ordinary read reaches the device, which is no file on a disk.
  UniqueFd device = openFile("NUL", OpenMode::kRead).value();
  EXPECT_EQ(fileStatus(device.get())->type, EntryType::kOther);
  EXPECT_EQ(readUpTo(device.get(), 10).value(), "");
}

TEST(TreesOnWindows, CopyKeepsModesAndRemovalTakesReadOnlyFiles) {
  TempDir dir;
  writeFile(dir.path() + "/from/a.txt", "a");
  writeFile(dir.path() + "/from/sub/b.txt", "b");
  SetFileAttributesW(os::widePath(dir.path() + "/from/sub/b.txt").c_str(),
                     FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(makeDir(dir.path() + "/to", 0700));
  ASSERT_TRUE(copyTree(dir.path() + "/from", dir.path() + "/to"));
  EXPECT_EQ(readFile(dir.path() + "/to/sub/b.txt"), "b");
  EXPECT_TRUE(readOnly(dir.path() + "/to/sub/b.txt"));
  EXPECT_FALSE(readOnly(dir.path() + "/to/a.txt"));

  // Every file read-only, folders as they were.
  ASSERT_TRUE(setTreeModes(base::Context::background(), dir.path() + "/to", 0755,
                           [](FileMode) { return FileMode{0444}; }));
  EXPECT_TRUE(readOnly(dir.path() + "/to/a.txt"));
  EXPECT_EQ(linkStatus(dir.path() + "/to/sub")->mode, 0755u);

  ASSERT_TRUE(removeTree(dir.path() + "/to"));
  ASSERT_TRUE(removeTree(dir.path() + "/from"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/to"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/from"));

  // A temporary folder of the system's, with a read-only file, gone with its
  // owner.
  std::string made;
  {
    platform::TempDir temp = platform::TempDir::create("varnu-test-").value();
    made = temp.path();
    EXPECT_EQ(made.find('\\'), std::string::npos) << made;
    UniqueFd file = openFile(made + "/ro", OpenMode::kCreateNew, 0444).value();
  }
  EXPECT_FALSE(std::filesystem::exists(made));
}

TEST(PathsOnWindows, AreAbsoluteWithForwardSlashes) {
  TempDir dir;
  writeFile(dir.path() + "/Real/file.txt", "x");
  const std::string real = resolvePath(dir.path() + "/REAL").value();
  EXPECT_EQ(real.find('\\'), std::string::npos) << real;
  EXPECT_TRUE(real.ends_with("/Real")) << real;
  EXPECT_EQ(resolvePath(dir.path() + "/real/./file.txt").value(), real + "/file.txt");
  EXPECT_EQ(absolutePath(dir.path() + "/x/../y/").value(), dir.path() + "/y");
  const std::string self = executablePath().value();
  EXPECT_TRUE(self.ends_with(".exe")) << self;
  EXPECT_EQ(self.find('\\'), std::string::npos) << self;
  EXPECT_EQ(pathStatus(self)->type, EntryType::kRegular);
  // Windows has no flush of a folder: it succeeds and changes nothing.
  EXPECT_TRUE(fsyncDir(dir.path()));
  EXPECT_TRUE(RootDir::open(dir.path())->syncDir("Real"));
}

}  // namespace
}  // namespace varnu::platform
