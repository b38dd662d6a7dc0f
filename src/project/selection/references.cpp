/*
 * Guards the new files and read-only references of an edit. New paths are normalised, validated as
 * a list and then shown to be absent on disk; references are gathered as snapshots, checked
 * against the other file roles, and can be read again later to see whether the disk still matches.
 * Both sides compare paths by their lowerPath key. A separate read ties the text of an existing
 * file to the identity of the object it came from.
 */
#include "project/selection/references.h"

#include <set>

#include "base/quote.h"
#include "base/unicode.h"
#include "platform/fd_io.h"
#include "project/selection/paths.h"
#include "project/selection/project_files.h"

namespace varnu::project {

namespace {

bool validNewPath(std::string_view path) {
  if (path.size() > kMaxNewPathBytes || !ApprovedPath(path)) return false;
  if (path.find_first_of("<>\"|?*") != std::string_view::npos) return false;
  // Bidirectional controls take several bytes in UTF-8, so the path is decoded rune by rune
  // instead of searched by byte. The loop depends on each decode reporting a width of at least
  // one.
  for (std::string_view rest = path; !rest.empty();) {
    base::DecodedRune d = base::decodeRune(rest);
    if (d.valid && isBidiControl(d.rune)) return false;
    rest.remove_prefix(d.width);
  }
  return true;
}

// Unlike SelectionPath this does not cut at a colon, so a name with a colon reaches validation
// whole instead of being shortened to another name.
std::string normalisedArgument(std::string_view argument) {
  std::string path(argument);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // This must follow the slash conversion: ".\a.py" first becomes "./a.py" and then "a.py".
  if (path.starts_with("./")) path.erase(0, 2);
  return path;
}

}  // namespace

base::Status ValidateNewPaths(const std::vector<std::string>& paths) {
  if (paths.size() > kMaxNewFiles) {
    return base::fail("name at most " + std::to_string(kMaxNewFiles) + " new files");
  }
  for (const auto& path : paths) {
    if (!validNewPath(path)) {
      return base::fail("invalid relative path for a new file: " + base::quote(path));
    }
  }
  // Duplicates are sought only once every path is valid, so a bad name is reported first. "A.txt"
  // and "a.txt" collide, since a file system that ignores case would hold them as one file.
  std::set<std::string> seen;
  for (const auto& path : paths) {
    if (!seen.insert(lowerPath(path)).second) {
      return base::fail("new file path listed more than once: " + base::quote(path));
    }
  }
  return {};
}

base::Result<std::vector<std::string>> NewTargets(const platform::RootDir& root,
                                                  const std::vector<std::string>& arguments) {
  std::vector<std::string> paths;
  for (const auto& argument : arguments) paths.push_back(normalisedArgument(argument));
  // The whole list is validated before the first disk query, so no unapproved name reaches the
  // root.
  VARNU_CHECK(ValidateNewPaths(paths));
  for (const auto& path : paths) VARNU_CHECK(checkMissing(root, path));
  return paths;
}

// Climbs from the nearest folder: for "a/b/c.py" it queries "a/b", then "a". A path without a
// slash succeeds at once, and a failed query counts the same as a wrong type.
base::Status checkParents(const platform::RootDir& root, std::string_view path) {
  std::string_view dir = path;
  for (;;) {
    size_t slash = dir.rfind('/');
    if (slash == std::string_view::npos) return {};
    dir = dir.substr(0, slash);
    if (dir.empty() || dir == ".") return {};
    auto st = root.status(dir);
    if (!st || st->type != platform::EntryType::kDirectory) {
      return base::fail(base::quote(path) + " needs an existing regular parent directory");
    }
  }
}

base::Status checkMissing(const platform::RootDir& root, std::string_view path) {
  VARNU_CHECK(checkParents(root, path));
  auto st = root.status(path);
  if (!st) {
    // Only kNotFound proves absence. Other errors are passed on, so a target that could not be
    // queried is not taken for a free name.
    if (base::errorIs(st.error(), base::ErrorKind::kNotFound)) return {};
    return base::fail(std::move(st).error());
  }
  return base::fail(base::quote(path) + " already exists. Select it as an existing file to edit");
}

base::Result<RetainedFile> readRetainedFile(const platform::RootDir& root,
                                            std::string_view path) {
  VARNU_CHECK(checkParents(root, path));
  platform::FileStatus before = VARNU_TRY(root.status(path));
  if (before.type != platform::EntryType::kRegular) {
    return base::fail("undo requires a regular file");
  }
  auto changed = [] { return base::fail("undo target changed while reading"); };
  // Links are refused on the way as well: the name may have been swapped since
  // the status query, and a swapped-in pipe must not hang the open.
  auto file = root.open(path, platform::OpenMode::kReadPlain, 0, platform::RootDir::kNoSymlinks);
  if (!file) return changed();
  auto info = platform::fileStatus(file->get());
  // Comparing the identity seen before the open with that of the descriptor catches a name swapped
  // in between. Text, mode and identity below all come from the descriptor and so describe one
  // object.
  if (!info || info->type != platform::EntryType::kRegular || info->identity != before.identity) {
    return changed();
  }
  // The text is not checked for UTF-8 here, unlike in readSource; only its size is limited.
  auto text = platform::readUpTo(file->get(), kRetainedFileLimit + 1);
  if (!text || text->size() > kRetainedFileLimit) {
    return base::fail("could not read the retained file");
  }
  RetainedFile out;
  out.text = std::move(*text);
  out.mode = info->mode & 0777;
  out.identity = fileIdentity(*info);
  return out;
}

base::Result<std::vector<wire::Source>> GatherEditReferences(
    const platform::RootDir& root, const std::vector<Snapshot>& editable,
    const std::vector<std::string>& referenceArguments,
    const std::vector<std::string>& newPaths, const std::vector<std::string>& operationPaths) {
  if (referenceArguments.empty()) return std::vector<wire::Source>{};
  std::vector<Snapshot> gathered = VARNU_TRY(Gather(root, referenceArguments));
  // Operation paths are compared here because ValidateEditReferences does not receive them.
  std::set<std::string> operated;
  for (const auto& path : operationPaths) operated.insert(lowerPath(path));
  for (const auto& ref : gathered) {
    if (operated.count(lowerPath(ref.Path)) != 0) {
      return base::fail(base::quote(ref.Path) +
                        " is read-only in this edit and cannot be moved or removed");
    }
  }
  // Copying into wire::Source keeps only the base part of each snapshot; mode, whole text and byte
  // offsets are dropped.
  std::vector<wire::Source> references(gathered.begin(), gathered.end());
  std::vector<wire::Source> sources(editable.begin(), editable.end());
  VARNU_CHECK(ValidateEditReferences(sources, references, newPaths));
  return references;
}

base::Status ValidateEditReferences(const std::vector<wire::Source>& editable,
                                    const std::vector<wire::Source>& references,
                                    const std::vector<std::string>& newPaths) {
  if (references.empty()) return {};
  // New paths do not count towards the total: five editable files and four references make nine
  // and are refused, whatever is to be created.
  if (editable.size() + references.size() > kMaxSelectedFiles) {
    return base::fail("select up to eight editable and read-only files in total");
  }
  if (editable.empty() && newPaths.empty()) {
    return base::fail("select an editable file or enter a new file path");
  }
  for (const auto* list : {&editable, &references}) {
    for (const auto& s : *list) {
      VARNU_CHECK(ValidateSource(s.Path, s.Content, s.StartLine, s.EndLine));
    }
  }
  std::set<std::string> taken;
  for (const auto& path : newPaths) taken.insert(lowerPath(path));
  for (const auto& s : editable) taken.insert(lowerPath(s.Path));
  // Each reference is inserted as it is tested, so it collides with a new path, an editable file
  // or an earlier reference.
  for (const auto& ref : references) {
    if (!taken.insert(lowerPath(ref.Path)).second) {
      return base::fail("choose only one file role and selection for " + base::quote(ref.Path));
    }
  }
  return {};
}

base::Status CheckReadOnlyReferences(const platform::RootDir& root,
                                     const std::vector<wire::Source>& references) {
  for (const auto& ref : references) {
    // The same lines are cut again from the current file. An edit elsewhere passes if these lines
    // keep their numbers and text, while a line inserted above them usually shifts the text and
    // fails. A failed read counts as a change.
    auto now = readSelection(root, fileSelection{ref.Path, ref.StartLine, ref.EndLine});
    if (!now || now->Path != ref.Path || now->Content != ref.Content ||
        now->StartLine != ref.StartLine || now->EndLine != ref.EndLine) {
      return base::fail("read-only reference " + base::quote(ref.Path) +
                        " changed. Request a fresh proposal");
    }
  }
  return {};
}

}  // namespace varnu::project
