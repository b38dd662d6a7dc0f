// The scan as the search code itself uses it.
//
// The visit also learns whether the text holds a code point that lower-cases
// to ASCII, so that visitors can take the ASCII fast paths of text.h without
// a second pass over the text. And the work on each file can be split in two
// so that the scan's helper thread shares the reading and matching while the
// outcome keeps the list order:
//
//   std::vector<std::vector<SearchMatch>> found(kScanSlots);
//   scanSplit(ctx, root, {}, SplitVisit{
//       [&](const base::Context& c, const scannedFile& f, size_t slot,
//           searchScratch& scratch) {
//         found[slot] = matchesOf(f, scratch);   // any scan thread, files at once
//       },
//       [&](const base::Context& c, std::string_view path, size_t slot) {
//         append(std::move(found[slot]));         // the caller's thread, list order
//         return true;
//       }}, options);
#pragma once

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "project/search/scan.h"
#include "project/search/search_scratch.h"

namespace varnu::project {

struct scannedFile {
  std::string_view path;
  std::string_view text;      // empty unless readable; valid during the visit
  bool readable = false;
  bool foldsToAscii = false;  // see TextCheck
};

using FileVisit = std::function<bool(const base::Context& ctx, const scannedFile& file)>;

// scanSources with the richer visit, on the caller's thread alone, so the
// visit may change what it likes.
base::Result<bool> scanFiles(const base::Context& ctx, const platform::RootDir& root,
                             const ExplicitPaths& explicitPaths, const FileVisit& visit);

// Files in flight at once: a file's slot is free again once it was taken.
inline constexpr size_t kScanSlots = 64;

// One visit in two halves. `look` handles one file and keeps what it found in
// `slot` (0 to kScanSlots - 1); it runs on any scan thread, for several files
// at once, so it may only read state shared with other looks, and works in
// the scratch of the thread that runs it (see searchScratch). A look may be
// repeated for the same file and slot (told then that the file was not
// readable) or dropped unseen when the scan ends first. `take` runs on the
// caller's thread in the scan's order, once per visited file, after that
// file's last look, and returns whether the scan goes on.
struct SplitVisit {
  std::function<void(const base::Context& ctx, const scannedFile& file, size_t slot,
                     searchScratch& scratch)>
      look;
  std::function<bool(const base::Context& ctx, std::string_view path, size_t slot)> take;
};

// The scan with a split visit: the same files, order, budgets and outcome as
// scanFiles with a visit that looks and then takes.
base::Result<bool> scanSplit(const base::Context& ctx, const platform::RootDir& root,
                             const ExplicitPaths& explicitPaths, const SplitVisit& visit,
                             const ScanOptions& options);

// scanSplit with the slots kept here: `look` returns a T for the file (given
// the scratch of its thread) and `take` receives it by value.
template <class T, class Look, class Take>
base::Result<bool> scanInOrder(const base::Context& ctx, const platform::RootDir& root,
                               const ExplicitPaths& explicitPaths, const ScanOptions& options,
                               Look look, Take take) {
  std::vector<T> slots(kScanSlots);
  return scanSplit(
      ctx, root, explicitPaths,
      SplitVisit{[&](const base::Context& c, const scannedFile& f, size_t slot,
                     searchScratch& scratch) { slots[slot] = look(c, f, scratch); },
                 [&](const base::Context& c, std::string_view path, size_t slot) {
                   return take(c, path, std::exchange(slots[slot], T{}));
                 }},
      options);
}

}  // namespace varnu::project
