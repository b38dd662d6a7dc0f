/*
 * Compiles Go programs on demand and runs them as child processes, so that tests can compare their
 * output with that of the C++ code. goReference yields the path of a binary, or an empty string
 * after a reported failure, and runReference takes that path and feeds the program its standard
 * input. putUint32 and putRecord frame the bytes that are sent, and RecordReader undoes the same
 * framing by consuming its view from the front.
 */
#include "differential/go_reference.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/runner.h"

namespace varnu::differential {

namespace {

// Equal times do not count as newer. A missing `b` loses to an existing `a`, so a binary that is
// not there yet gets built.
bool newer(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0) return false;
  if (::stat(b.c_str(), &sb) != 0) return true;
  return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec ||
         (sa.st_mtim.tv_sec == sb.st_mtim.tv_sec && sa.st_mtim.tv_nsec > sb.st_mtim.tv_nsec);
}

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

}  // namespace

std::string goReference(const std::string& name) {
  const std::string dir = VARNU_GO_BUILD_DIR;
  const std::string source = std::string(VARNU_GO_SOURCE_DIR) + "/" + name + ".go";
  const std::string binary = dir + "/" + name;
  if (!newer(source, binary)) return binary;

  ::mkdir(dir.c_str(), 0755);
  // Tests may run in parallel: each builds to its own name and renames.
  const std::string tmp = binary + ".tmp" + std::to_string(::getpid());
  testing::RunOptions o;
  o.binary = VARNU_GO;
  o.args = {"build", "-o", tmp, source};
  // Standard library only: no modules, no network, caches inside the build tree.
  o.env = {{"PATH", envOr("PATH", "/usr/bin:/bin")},
           {"HOME", dir},
           {"GOCACHE", dir + "/cache"},
           {"GOPATH", dir + "/gopath"},
           {"GO111MODULE", "off"},
           {"GOFLAGS", ""},
           {"CGO_ENABLED", "0"}};
  o.timeoutMs = 300000;
  testing::RunResult r = testing::runVarnu(o);
  if (r.exitCode != 0) {
    ADD_FAILURE() << "go build " << source << " failed:\n" << r.out << r.err;
    return "";
  }
  // A rename within one folder replaces the binary in one step, so a parallel test opens the old
  // file or the new one, not a half-written one.
  if (std::rename(tmp.c_str(), binary.c_str()) != 0) {
    ADD_FAILURE() << "cannot rename " << tmp;
    return "";
  }
  return binary;
}

std::string runReference(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& input) {
  testing::RunOptions o;
  o.binary = binary;
  o.args = args;
  o.env = {{"PATH", envOr("PATH", "/usr/bin:/bin")}};
  o.stdinMode = testing::StdinMode::kFile;
  o.stdinText = input;
  o.timeoutMs = 300000;
  testing::RunResult r = testing::runVarnu(o);
  EXPECT_EQ(r.exitCode, 0) << binary << " failed: " << r.err;
  return r.out;
}

void putUint32(std::string& out, uint32_t v) {
  // Lowest byte first: 258 is sent as 02 01 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putRecord(std::string& out, std::string_view s) {
  putUint32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

bool RecordReader::uint32(uint32_t& v) {
  if (in_.size() < 4) return false;
  v = 0;
  // Without the cast through unsigned char, a byte such as 0xFF could be sign-extended and set the
  // higher bits of v as well.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in_[i])) << (8 * i);
  in_.remove_prefix(4);
  return true;
}

bool RecordReader::record(std::string& s) {
  uint32_t n;
  if (!uint32(n) || in_.size() < n) return false;
  s.assign(in_.substr(0, n));
  in_.remove_prefix(n);
  return true;
}

}  // namespace varnu::differential
