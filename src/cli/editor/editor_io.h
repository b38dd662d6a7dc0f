// The framing of the editor protocol: input lines of at most 128 KiB read
// under a context, and events written one compact line each.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/writer.h"
#include "cli/editor/editor_records.h"
#include "platform/descriptor_lines.h"

namespace varnu::cli {

// A line with its line feed must fit in this many bytes.
inline constexpr size_t kMaxEditorLine = 131072;

// The lines of the editor's input, read from a descriptor.
class editorLineReader {
 public:
  explicit editorLineReader(int fd) : lines_(fd, kMaxEditorLine, 16384) {}

  // The next line without its line end (a carriage return before the line
  // feed is dropped); nothing at the end of input. A line that does not fit
  // ends the input with an error; a done context returns its error at once.
  base::Result<std::optional<std::string>> next(const base::Context& ctx);

 private:
  platform::DescriptorLines lines_;
  bool eof_ = false;
  bool failed_ = false;
};

// Writes events in the order produced. Queue events may come from a stream
// reader's call path while another flow writes, so each line is one write
// under a lock.
class eventEmitter {
 public:
  explicit eventEmitter(base::Writer& out) : out_(out) {}
  base::Status emit(const editorEvent& event);

 private:
  base::Writer& out_;
  std::mutex mu_;
};

}  // namespace varnu::cli
