// Snapshot: the client's picture of one selected file or line range.
//
// A snapshot is the Source record that is sent (path, selected text, line
// numbers) plus what the client keeps to write the file back: its permission
// bits and, for a line selection, the whole text and the byte offsets of the
// selection in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "wire/records.h"

namespace varnu::project {

struct Snapshot : wire::Source {
  uint32_t mode = 0;   // the low nine permission bits; 0600 for a file still to be created
  std::string whole;   // the whole file of a line selection; empty for a whole-file snapshot
  size_t start = 0;    // byte offsets of Content in `whole`, end exclusive
  size_t end = 0;

  // Lines start..end (1-based, inclusive) of this whole-file snapshot. The
  // result is checked with ValidateSource; its error fails the cut.
  base::Result<Snapshot> excerpt(int64_t startLine, int64_t endLine) const;

  // The same file and selection seen over `candidate`, a whole-file text that
  // differs from this snapshot's file only inside the selection.
  Snapshot withCandidate(std::string candidate) const;

  bool operator==(const Snapshot&) const = default;
};

// Checks a Source that is to be sent: an approved path, valid text of at most
// 24,576 bytes, and for a line range consistent coordinates over at most 160
// lines and 12,288 bytes.
base::Status ValidateSource(std::string_view path, std::string_view content,
                            int64_t startLine, int64_t endLine);

}  // namespace varnu::project
