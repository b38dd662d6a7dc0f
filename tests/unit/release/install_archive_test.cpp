/*
 * Checks how install archives are packed and read back, and how an installation is placed,
 * recorded and hashed on disk. Archives come from three sources: entry lists put through
 * buildArchive, whole product archives from packInstallArchive, and tar bytes laid out by tarEntry
 * and paxPath and then gzipped. All of them end in readInstallArchive, which either yields both
 * programs or an error. The later tests use environment variables and real files in a temporary
 * folder, including links and files right at a size limit. Tables of cases run under SCOPED_TRACE,
 * so a failure names its row.
 */
#include "release/install_archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>

#include "release/install.h"
#include "release/installed_release.h"
#include "release/layout.h"
#include "release_files.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"

namespace varnu::release {
namespace {

using tools::ArchiveEntry;

// The last two names are the entries an archive must hold under this spec. Tests pass the
// archive's name separately, so the same spec also reads a zip.
const ProductSpec kSpec{"cli", "varnu-linux-amd64.tar.gz", "varnu", "varnu-launcher"};

TEST(InstallArchive, OnlyTheTwoProgramsPass) {
  const ArchiveEntry app{"varnu", "application"}, launcher{"varnu-launcher", "launcher"};
  struct Case {
    std::string label;
    std::vector<ArchiveEntry> entries;
    std::string error;  // "" when read
  };
  // Each refused row departs from a good archive in one way. "twice" holds both programs and fails
  // only for the repeat, while "launcher missing" has nothing wrong in its one entry, so its error
  // can come only once the entries have been read.
  const Case kCases[] = {
      {"both", {app, launcher}, ""},
      {"read-me too", {app, {"README", "hello"}, launcher}, "unexpected file in the signed install archive"},
      {"twice", {app, launcher, app}, "unexpected file in the signed install archive"},
      {"empty", {{"varnu", ""}, launcher}, "unexpected file in the signed install archive"},
      {"folder", {{"varnu", "", 0755, ArchiveEntry::kFolder}, launcher},
       "unexpected file in the signed install archive"},
      {"link", {app, {"varnu-launcher", "varnu", 0777, ArchiveEntry::kSymlink}},
       "unexpected file in the signed install archive"},
      {"in a folder", {{"bin/varnu", "application"}, launcher},
       "unexpected file in the signed install archive"},
      {"launcher missing", {app}, "the signed archive lacks the application or launcher"},
  };
  // The name given here selects the container format alone. Both archives hold the same entry
  // names, so one set of expectations serves the two readers.
  for (std::string_view format : {"varnu-linux-amd64.tar.gz", "varnu-windows-amd64.zip"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(format) + ": " + c.label);
      std::string archive = tools::buildArchive(format, c.entries).value();
      base::Result<InstallFiles> files = readInstallArchive(kSpec, format, archive);
      if (c.error.empty()) {
        ASSERT_TRUE(files) << files.error().message();
        EXPECT_EQ(files->application, "application");
        EXPECT_EQ(files->launcher, "launcher");
      } else {
        ASSERT_FALSE(files);
        EXPECT_EQ(files.error().message(), c.error);
      }
    }
  }
  EXPECT_FALSE(readInstallArchive(kSpec, "varnu-linux-amd64.tar.gz", "not an archive"));
}

// The release tool packs each install archive from the built programs (the
// Windows ones from the cross-build, read here as the Windows program reads
// them) under the names and in the format its name gives.
TEST(InstallArchive, PackedArchivesReadBackWhole) {
  std::string application = "MZ";
  // Appends bytes that step by 7 and wrap at 256: 0, 7, 14 and so on, with i = 37 giving 259 - 256
  // = 3. As 7 is odd, all 256 byte values occur, so a reader that stops at a NUL or alters line
  // ends would be noticed.
  for (int i = 0; application.size() < 200'000; ++i) application.push_back(static_cast<char>(i * 7));
  // The length is explicit because of the NUL after "MZ": 2 + 1 + 8 + 1 = 12 bytes. Without it the
  // string would end after two.
  const std::string launcher = std::string("MZ\0launcher\xff", 12);
  struct Case {
    std::string_view archive;
    std::string_view magic;  // the format's first bytes
  };
  constexpr Case kCases[] = {
      {"varnu-windows-amd64.zip", "PK\x03\x04"},
      {"varnu-studio-windows-amd64.zip", "PK\x03\x04"},
      {"varnu-linux-amd64.tar.gz", "\x1f\x8b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.archive);
    base::Result<std::string> packed = tools::packInstallArchive(c.archive, application, launcher);
    ASSERT_TRUE(packed) << packed.error().message();
    EXPECT_TRUE(packed->starts_with(c.magic));
    // The spec is derived from the archive's own name, so the names used in packing and in reading
    // must agree for each product.
    base::Result<InstallFiles> files =
        readInstallArchive(archiveInstallSpec(c.archive).value(), c.archive, *packed);
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(files->application, application);
    EXPECT_EQ(files->launcher, launcher);
  }
  // The command-line programs of one system are no install of another's.
  std::string windows = tools::packInstallArchive("varnu-windows-amd64.zip", application, launcher).value();
  EXPECT_EQ(readInstallArchive(kSpec, "varnu-windows-amd64.zip", windows).error().message(),
            "unexpected file in the signed install archive");

  // The last name joins a known system to the other system's format, so a familiar beginning is
  // not enough to be accepted.
  for (std::string_view name : {"varnu-vscode.vsix", "varnu.zip", "varnu-windows-amd64.tar.gz"}) {
    SCOPED_TRACE(name);
    base::Result<std::string> refused = tools::packInstallArchive(name, application, launcher);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "\"" + std::string(name) + "\" is not the archive of an installable product");
  }
}

// One tar entry made by hand: a ustar header with the type flag `flag`,
// then `bytes` padded to whole blocks. The release tool's writer cannot make
// the types a hostile archive may hold.
std::string tarEntry(std::string_view name, std::string_view bytes, char flag) {
  // Octal digits padded with zeros on the left: octal(11, 11) gives "00000000013". The value must
  // fit the width, since the subtraction is unsigned and would wrap.
  auto octal = [](size_t value, size_t width) {
    char digits[24];
    std::string text(digits, std::to_chars(digits, digits + sizeof digits, value, 8).ptr);
    return std::string(width - text.size(), '0') + text;
  };
  std::string header(512, '\0');
  // Copies the text without a terminator. The header starts as all NULs, so a text shorter than
  // its field is ended by the byte left after it. Names here must fit the 100 bytes before the
  // mode field.
  auto field = [&header](size_t at, std::string_view text) { text.copy(header.data() + at, text.size()); };
  field(0, name);
  field(100, "0000755");
  field(108, "0000000");
  field(116, "0000000");
  field(124, octal(bytes.size(), 11));
  field(136, "00000000000");
  header[156] = flag;
  // The literal is split because "\000" would be read as one octal escape. The explicit length
  // keeps the NUL: "ustar", NUL and "00" make 8 bytes.
  field(257, std::string_view("ustar\0" "00", 8));
  // The checksum is taken with its own field filled with eight spaces, so this comes after the
  // other fields are set. A field changed later would make the sum wrong, and the reader could
  // reject the header for that instead of for its type.
  field(148, "        ");
  unsigned sum = 0;
  // Bytes are added as unsigned, as a plain char may be negative from 0x80 up.
  for (unsigned char c : header) sum += c;
  // Six digits fill 148 to 153 and the NUL goes to 154, leaving the last of the eight spaces at
  // 155.
  field(148, octal(sum, 6));
  header[154] = '\0';
  std::string entry = header + std::string(bytes);
  // Rounds up to whole 512-byte blocks: 512 + 11 = 523 bytes become 1024, and an entry without
  // content stays at 512.
  entry.resize((entry.size() + 511) / 512 * 512, '\0');
  return entry;
}

// A pax extended header ('x') whose one record, "LENGTH path=PATH\n",
// names the entry after it; LENGTH counts the whole record.
std::string paxPath(std::string_view path) {
  const std::string rest = " path=" + std::string(path) + "\n";
  // The length includes its own digits, so it is searched for upwards. For "varnu" the rest is 12
  // bytes: 13 fails, as two digits and 12 bytes make 14, and 14 fits, giving "14 path=varnu\n".
  size_t length = rest.size() + 1;
  while (std::to_string(length).size() + rest.size() != length) ++length;
  return tarEntry("PaxHeader/entry", std::to_string(length) + rest, 'x');
}

TEST(InstallArchive, TarEntriesAreRegularOnlyByTheirTypeFlag) {
  const std::string launcher = tarEntry("varnu-launcher", "launcher", '0');
  struct Case {
    std::string label;
    std::string entries;  // before the launcher
    bool read;
  };
  // Flag '0' and the older NUL both mean a regular file. In the pax rows the extended header
  // supplies the name: "other" is accepted as varnu, while a '7' entry stays refused although its
  // name is right.
  const Case kCases[] = {
      {"type 0", tarEntry("varnu", "application", '0'), true},
      {"type NUL", tarEntry("varnu", "application", '\0'), true},
      {"contiguous file", tarEntry("varnu", "application", '7'), false},
      {"unknown type", tarEntry("varnu", "application", 'Z'), false},
      {"named by a pax header", paxPath("varnu") + tarEntry("other", "application", '0'), true},
      {"contiguous under a pax header", paxPath("varnu") + tarEntry("varnu", "application", '7'),
       false},
      {"behind a volume label", tarEntry("label", "", 'V') + tarEntry("varnu", "application", '0'),
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Two blocks of zeros mark the end of a tar archive.
    const std::string tar = c.entries + launcher + std::string(1024, '\0');
    base::Result<InstallFiles> files =
        readInstallArchive(kSpec, "varnu-linux-amd64.tar.gz", testing::compressed("gzip", tar));
    if (c.read) {
      ASSERT_TRUE(files) << files.error().message();
      EXPECT_EQ(files->application, "application");
      EXPECT_EQ(files->launcher, "launcher");
    } else {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().message(), "unexpected file in the signed install archive");
    }
  }

  // Headers well past the first decompressed block are read just the same.
  const std::string large(300'001, 'a');
  // Only the flag of the second entry changes, so the refusal must come from that late header.
  for (char flag : {'0', '7'}) {
    SCOPED_TRACE(flag);
    const std::string tar = tarEntry("varnu", large, '0') +
                            tarEntry("varnu-launcher", "launcher", flag) + std::string(1024, '\0');
    base::Result<InstallFiles> files =
        readInstallArchive(kSpec, "varnu-linux-amd64.tar.gz", testing::compressed("gzip", tar));
    if (flag == '0') {
      ASSERT_TRUE(files) << files.error().message();
      EXPECT_EQ(files->application, large);
    } else {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().message(), "unexpected file in the signed install archive");
    }
  }
}

TEST(InstallBase, TheConfigurationFolderIsLookedUpFirstAndStandsInForAMissingDataFolder) {
  struct Case {
    std::string label;
    std::optional<std::string> data, home, config;
    std::string base;  // or the error
  };
  // A relative data folder is passed over in favour of the configuration folder, as the third row
  // shows. In the last row the data folder is usable and the relative configuration folder still
  // fails the call, which proves that it is resolved first.
  const Case kCases[] = {
      {"data folder set", "/data", std::nullopt, "/config", "/data/VarnuAI/Install"},
      {"data folder under the home", std::nullopt, "/home/u", std::nullopt,
       "/home/u/.local/share/VarnuAI/Install"},
      {"no data folder", "relative", std::nullopt, "/config", "/config/VarnuAI/Install"},
      {"data folder set, configuration folder unusable", "/data", std::nullopt, "relative",
       "path in $XDG_CONFIG_HOME is relative"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    testing::ScopedEnv data("XDG_DATA_HOME", c.data), home("HOME", c.home),
        config("XDG_CONFIG_HOME", c.config);
    base::Result<std::string> base = defaultInstallBase();
    EXPECT_EQ(base ? *base : base.error().message(), c.base);
  }
}

TEST(InstalledRecord, RefusedUnlessSmallRegularAndOfTheProduct) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/current.json";
  installedRelease good{"cli", "0.4.81", digestBytes("a"), digestBytes("b")};
  const std::string encoded = encodeInstalledRelease(good);
  // Fixes the start of the record byte for byte: product, then version, with no spaces between.
  EXPECT_EQ(encoded.substr(0, 38), R"({"product":"cli","version":"0.4.81","a)");
  testing::writeFile(path, encoded);
  EXPECT_EQ(readInstalledRelease(path, "cli").value().LauncherSHA, digestBytes("b"));

  // Spaces go in before the closing brace, so the record stays valid JSON while growing to exactly
  // 1024 bytes.
  const std::string padded = encoded.substr(0, encoded.size() - 1) + std::string(1024 - encoded.size(), ' ') + "}";
  ASSERT_EQ(padded.size(), 1024u);
  testing::writeFile(path, padded);
  EXPECT_TRUE(readInstalledRelease(path, "cli"));
  // One trailing space changes nothing in the JSON, so the refusal at 1025 bytes is due to size
  // alone.
  testing::writeFile(path, padded + " ");
  EXPECT_EQ(readInstalledRelease(path, "cli").error().message(), "invalid managed installation record");
  testing::writeFile(path, encoded);
  EXPECT_EQ(readInstalledRelease(path, "desktop").error().message(),
            "invalid managed installation record");
  // Capitals in a digest are refused even though its length is unchanged.
  installedRelease upper = good;
  upper.ApplicationSHA[0] = 'A';
  upper.ApplicationSHA[1] = 'B';
  testing::writeFile(path, encodeInstalledRelease(upper));
  EXPECT_FALSE(readInstalledRelease(path, "cli"));

  std::remove(path.c_str());
  base::Result<installedRelease> missing = readInstalledRelease(path, "cli");
  ASSERT_FALSE(missing);
  // A missing record has its own error kind, so a caller can tell "nothing installed" from a
  // damaged record.
  EXPECT_TRUE(base::errorIs(missing.error(), base::ErrorKind::kNotFound));
}

TEST(InstallLayout, LinksAreNeverManaged) {
  testing::TempDir dir;
  testing::writeFile(dir.path() + "/real/file", "x");
  ASSERT_EQ(::symlink("real", (dir.path() + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("real/file", (dir.path() + "/file-link").c_str()), 0);
  EXPECT_TRUE(managedDirectory(dir.path() + "/real", false));
  // The flag `true` lets a missing folder be created, as the last check shows, but it does not
  // make a link acceptable.
  EXPECT_EQ(managedDirectory(dir.path() + "/link", true).error().message(),
            dir.path() + "/link must be a managed directory");
  // The link's target is a regular file that can be hashed, so the refusal concerns the link
  // itself.
  EXPECT_EQ(installedDigest(dir.path() + "/file-link").error().message(),
            dir.path() + "/file-link must be a regular file");
  EXPECT_EQ(installedDigest(dir.path() + "/real/file").value(), digestBytes("x"));
  EXPECT_TRUE(managedDirectory(dir.path() + "/made", true));
}

// The digest is taken as the file is read, in pieces: a file of several
// pieces hashes as its whole content does, and the size bound holds to the
// byte (a sparse file, so nothing large is written).
TEST(InstallLayout, InstalledDigestOfLargeFiles) {
  testing::TempDir dir;
  std::string content;
  // Counting lines never repeat, so a piece that is dropped, doubled or read out of order changes
  // the digest.
  for (int i = 0; content.size() < 300'000; ++i) content += std::to_string(i) + "\n";
  testing::writeFile(dir.path() + "/app", content);
  EXPECT_EQ(installedDigest(dir.path() + "/app").value(), digestBytes(content));

  for (size_t size : {kMaxExecutableBytes, kMaxExecutableBytes + 1}) {
    SCOPED_TRACE(size);
    const std::string path = dir.path() + "/sparse";
    // Empties the file again, so that truncate extends it from nothing in each round.
    testing::writeFile(path, "");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    base::Result<std::string> digest = installedDigest(path);
    if (size == kMaxExecutableBytes) {
      // The hole in a sparse file reads as zeros, so the digest must equal that of as many NUL
      // bytes held in memory.
      EXPECT_EQ(digest.value(), digestBytes(std::string(size, '\0')));
    } else {
      EXPECT_EQ(digest.error().message(), "installed executable exceeds the size limit");
    }
  }
}

}  // namespace
}  // namespace varnu::release
