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
  c.before.Path = path;
  c.before.Content = file.text;
  c.before.mode = file.mode;
  c.identity = file.identity;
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
    std::string path = rest.substr(0, eq);
    if (kind == "replace") {
      project::Change c;
      c.before = VARNU_TRY(project::readSource(root, path, project::kRetainedFileLimit));
      c.after = unescape(rest.substr(eq + 1));
      out.push_back(std::move(c));
    } else if (kind == "create") {
      project::Change c;
      c.before.Path = path;
      c.before.mode = 0600;
      c.create = true;
      c.after = unescape(rest.substr(eq + 1));
      out.push_back(std::move(c));
    } else if (kind == "remove") {
      project::Change c = VARNU_TRY(retained(root, path));
      c.remove = true;
      out.push_back(std::move(c));
    } else if (kind == "move") {
      size_t arrow = rest.find('>');
      std::string from = rest.substr(0, arrow), to = rest.substr(arrow + 1);
      project::Change source = VARNU_TRY(retained(root, from));
      source.remove = true;
      source.partner = to;
      project::Change target;
      target.before.Path = to;
      target.before.mode = source.before.mode;
      target.after = source.before.Content;
      target.create = true;
      target.partner = from;
      out.push_back(std::move(target));
      out.push_back(std::move(source));
    } else {
      return base::fail("unknown operation " + op);
    }
  }
  return out;
}

}  // namespace varnu::testing
