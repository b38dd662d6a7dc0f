// searchScratch: the buffers one scan thread reuses from file to file.
//
// Each thread that looks at files (the caller's and every helper of a scan)
// owns one and passes it down to each look it makes, so that looks on
// different threads share nothing and a look allocates only while the
// buffers grow. A scratch serves one look at a time; what it holds means
// nothing between looks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "project/search/code_words.h"

namespace varnu::project {

struct searchScratch {
  std::vector<uint32_t> lineStarts;   // as lineStarts() makes them
  std::vector<unsigned char> marked;  // lines that hold a term: the others need no look
  std::vector<uint64_t> lineMasks;    // context ranking: the word bits of each line
  std::vector<int> lineNames;         // context ranking: the name score of each line
  std::string loweredLine;            // one line, lower-cased
  std::string loweredToken;           // one identifier of a line, lower-cased
  codeWordScratch words;
};

}  // namespace varnu::project
