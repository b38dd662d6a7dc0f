// Building and running the Go reference programs of the differential tests.
//
//   std::string ref = goReference("text_ref");      // built once, then reused
//   std::string out = runReference(ref, {"quote"}, records);
//
// The programs exchange records: a 4-byte little-endian length, then the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnu::differential {

// The path of tests/differential/NAME.go built into the build folder; rebuilt
// when the source is newer. Reports a test failure and returns "" on error.
std::string goReference(const std::string& name);

// Runs `binary` with `args` and `input` on standard input; returns its
// standard output. Reports a test failure when it does not exit with 0.
std::string runReference(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& input);

void putUint32(std::string& out, uint32_t v);
void putRecord(std::string& out, std::string_view s);

// Reads the framed records of `in` in order.
class RecordReader {
 public:
  explicit RecordReader(std::string_view in) : in_(in) {}
  bool done() const { return in_.empty(); }
  // False when the input ends early.
  bool uint32(uint32_t& v);
  bool record(std::string& s);

 private:
  std::string_view in_;
};

}  // namespace varnu::differential
