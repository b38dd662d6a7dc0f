// Builds the workspace changes of a batch from short operation texts, reading
// the files as a review would have read them:
//   replace:PATH=TEXT  create:PATH=TEXT  remove:PATH  move:FROM>TO
// TEXT may hold a backslash and n for a line feed. Shared by the tests and txn_driver.
#pragma once

#include <string>
#include <vector>

#include "platform/root_dir.h"
#include "project/proposal/change.h"
#include "project/selection/project_files.h"
#include "project/selection/references.h"

namespace varnu::testing {

// Turns operation texts into the Change records of a batch. changesOf splits each text at its
// first colon, reads the present state of a replaced, removed or moved file through the root, and
// passes new text through unescape. A read that fails ends the whole conversion with its error.
// Removals and moves read through retained, which brings the file's identity along with its text
// and mode.
inline std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline base::Result<project::Change> retained(const platform::RootDir& root, const std::string& path) {
  project::RetainedFile file = VARNU_TRY(project::readRetainedFile(root, path));
  project::Change c;
  c.Before.Path = path;
  c.Before.Content = file.text;
  c.Before.mode = file.mode;
  c.Identity = file.identity;
  return c;
}

inline base::Result<std::vector<project::Change>> changesOf(const platform::RootDir& root,
                                                     const std::vector<std::string>& ops) {
  std::vector<project::Change> out;
  for (const std::string& op : ops) {
    size_t colon = op.find(':');
    std::string kind = op.substr(0, colon);
    std::string rest = op.substr(colon + 1);
    size_t eq = rest.find('=');
    // The path ends at the first '=', so TEXT may hold more of them: create:a=b=c gives path a and
    // text b=c. Without an '=' eq is npos and substr keeps the whole rest, which is what a removal
    // relies on.
    std::string path = rest.substr(0, eq);
    if (kind == "replace") {
      project::Change c;
      c.Before = VARNU_TRY(project::readSource(root, path, project::kRetainedFileLimit));
      c.After = unescape(rest.substr(eq + 1));
      out.push_back(std::move(c));
    } else if (kind == "create") {
      project::Change c;
      c.Before.Path = path;
      // A plain creation gets mode 0600, while the creating half of a move takes over the mode of
      // its source.
      c.Before.mode = 0600;
      c.Create = true;
      c.After = unescape(rest.substr(eq + 1));
      out.push_back(std::move(c));
    } else if (kind == "remove") {
      project::Change c = VARNU_TRY(retained(root, path));
      c.Remove = true;
      out.push_back(std::move(c));
    } else if (kind == "move") {
      size_t arrow = rest.find('>');
      std::string from = rest.substr(0, arrow), to = rest.substr(arrow + 1);
      project::Change source = VARNU_TRY(retained(root, from));
      source.Remove = true;
      source.Partner = to;
      project::Change target;
      target.Before.Path = to;
      target.Before.mode = source.Before.mode;
      target.After = source.Before.Content;
      target.Create = true;
      target.Partner = from;
      // The creation goes in ahead of the removal, and each half names the other's path as its
      // Partner.
      out.push_back(std::move(target));
      out.push_back(std::move(source));
    } else {
      return base::fail("unknown operation " + op);
    }
  }
  return out;
}

}  // namespace varnu::testing
