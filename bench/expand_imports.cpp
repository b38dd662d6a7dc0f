// Times import following alone: expandContextImports over the ranked ranges
// that `varnu context` printed (standard input; lines whose reason is "A
// imports B" came from following and are left out), with the files of a
// NUL-separated list as the scanned files, 30 times.
//
//   varnu context 'task' | expand_imports LIST      (in the project folder)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "project/search/import_following.h"
#include "project/search/text.h"

using namespace varnu;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: varnu context TASK | expand_imports LIST\n");
    return 2;
  }
  std::ifstream list(argv[1], std::ios::binary);
  std::stringstream names(std::string(std::istreambuf_iterator<char>(list), {}));
  std::map<std::string, std::string> scanned;
  for (std::string p; std::getline(names, p, '\0');) scanned[project::lowerText(p)] = p;

  std::vector<project::rankedContext> ranked;
  for (std::string line; std::getline(std::cin, line);) {
    size_t colon = line.find(':'), dash = line.find('-', colon), tab = line.find('\t');
    if (colon == std::string::npos || dash == std::string::npos || tab == std::string::npos) continue;
    size_t reasonEnd = line.find('\t', tab + 1);
    if (line.substr(tab + 1, reasonEnd - tab - 1).find(" imports ") != std::string::npos) continue;
    project::rankedContext r;
    r.match.Match.Path = line.substr(0, colon);
    r.match.StartLine = std::stoll(line.substr(colon + 1, dash - colon - 1));
    r.match.EndLine = std::stoll(line.substr(dash + 1, tab - dash - 1));
    ranked.push_back(std::move(r));
  }
  auto root = platform::RootDir::open(".");
  if (!root) {
    std::fprintf(stderr, "%s\n", root.error().message().c_str());
    return 1;
  }
  std::vector<double> ms;
  size_t added = 0;
  for (int i = 0; i < 30; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto out = project::expandContextImports(base::Context::background(), *root, ranked, scanned);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    added = static_cast<size_t>(std::count_if(
        out.begin(), out.end(), [](const project::ContextMatch& m) { return !m.ImportedBy.empty(); }));
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%zu ranked, %zu imported ranges; median %.2f ms, min %.2f ms, max %.2f ms\n",
              ranked.size(), added, ms[ms.size() / 2], ms.front(), ms.back());
}
