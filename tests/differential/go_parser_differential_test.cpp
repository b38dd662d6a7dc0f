// The Go source parser against go/parser, over every .go file of the Go
// sources (golang-1.19-src; their testdata holds many invalid files).
//
// For files that go/parser accepts ours must report the same package, import
// declarations (byte spans, names, paths) and top-level declarations with
// lines; for files it refuses, ours must refuse with the first error on the
// same line. Both the whole-file mode and the imports-only mode are compared.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "differential/go_reference.h"
#include "project/search/go/go_parser.h"

namespace varnu::differential {
namespace {

using project::GoDeclKind;
using project::GoFile;
using project::GoParseMode;

constexpr const char* kGoSources = "/usr/share/go-1.19/src";

std::string quoteGo(const std::string& s) {
  // The reference prints import paths with %q; standard library paths are
  // plain ASCII, so quoting is just the surrounding quotes and escapes of \ and ".
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Our findings for one file, in the reference program's line format.
std::string describe(const std::string& path, const std::string& src) {
  std::ostringstream out;
  out << "file " << path << "\n";
  auto whole = project::parseGoFile(src);
  if (!whole) {
    out << "error " << base::errorAs<project::GoSyntaxError>(whole.error())->line << "\n";
  } else {
    const GoFile& f = *whole;
    out << "package " << f.packageName << " " << f.packageLine << "\n";
    for (const auto& d : f.imports) {
      out << "import " << d.start << " " << d.end << "\n";
      for (const auto& s : d.specs) {
        out << "spec " << (s.name.empty() ? "-" : s.name) << " " << quoteGo(s.path) << "\n";
      }
    }
    for (const auto& d : f.decls) {
      switch (d.kind) {
        case GoDeclKind::kFunc: out << "func " << d.name << " " << d.line << "\n"; break;
        case GoDeclKind::kMethod:
          out << "method " << d.name << " " << d.line << " " << (d.pointerReceiver ? "*" : "")
              << (d.receiver.empty() ? "?" : d.receiver) << "\n";
          break;
        case GoDeclKind::kType: out << "type " << d.name << " " << d.line << "\n"; break;
        case GoDeclKind::kVar: out << "var " << d.name << " " << d.line << "\n"; break;
        case GoDeclKind::kConst: out << "const " << d.name << " " << d.line << "\n"; break;
      }
    }
  }
  auto imports = project::parseGoFile(src, GoParseMode::kImportsOnly);
  if (!imports) {
    out << "imports-error " << base::errorAs<project::GoSyntaxError>(imports.error())->line << "\n";
  } else if (whole) {
    // The imports-only result must agree with the whole-file one.
    bool same = imports->packageName == whole->packageName &&
                imports->imports.size() == whole->imports.size() && imports->decls.empty();
    for (size_t i = 0; same && i < imports->imports.size(); ++i) {
      same = imports->imports[i].start == whole->imports[i].start &&
             imports->imports[i].end == whole->imports[i].end &&
             imports->imports[i].specs.size() == whole->imports[i].specs.size();
    }
    if (!same) out << "imports-only result differs from the whole-file one\n";
  }
  out << "end\n";
  return out.str();
}

std::vector<std::string> goFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(kGoSources, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file() && it->path().extension() == ".go") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Splits the reference output into one block per file.
std::vector<std::string> blocks(const std::string& out) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find("\nend\n", start);
    if (end == std::string::npos) break;
    result.push_back(out.substr(start, end + 5 - start));
    start = end + 5;
  }
  return result;
}

TEST(GoParserDifferential, AgreesWithGoParserOnTheGoSources) {
  struct stat st;
  if (::stat(kGoSources, &st) != 0) GTEST_SKIP() << kGoSources << " is not installed";
  std::string ref = goReference("go_parser_ref");
  ASSERT_FALSE(ref.empty());

  std::vector<std::string> files = goFiles();
  ASSERT_GT(files.size(), 5000u);
  // No file is left out: every one, valid or not, is compared.
  std::string list;
  for (const auto& f : files) list += f + "\n";
  std::vector<std::string> expected = blocks(runReference(ref, {}, list));

  size_t agreed = 0, compared = 0, refused = 0;
  std::vector<std::string> failures;
  for (const auto& want : expected) {
    std::string path = want.substr(5, want.find('\n') - 5);
    std::ifstream in(path, std::ios::binary);
    std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string got = describe(path, src);
    ++compared;
    if (want.find("\nerror ") != std::string::npos) ++refused;
    if (got == want) {
      ++agreed;
    } else {
      failures.push_back("want:\n" + want + "got:\n" + got);
    }
  }
  EXPECT_EQ(compared, files.size());
  std::printf("go parser: %zu of %zu files agree with go/parser (%zu refused by it)\n", agreed,
              compared, refused);
  for (size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
  EXPECT_EQ(agreed, compared);
}

}  // namespace
}  // namespace varnu::differential
