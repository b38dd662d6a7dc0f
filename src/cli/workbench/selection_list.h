// The workbench's selection rules: the files selected for editing and the
// read-only references together name each file at most once and at most
// eight files in all; a new entry for a file replaces the old one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/root_dir.h"
#include "project/transaction/undo_history.h"

namespace varnu::cli {

// Backslashes become slashes and one leading "./" is dropped.
std::string normalizeSelection(std::string_view argument);

// /file (into `selections`) or /reference (into `references`): reads the
// selection first; on any refusal both lists stay as they were.
base::Status addSelection(const platform::RootDir& root, std::string_view argument,
                          std::vector<std::string>& selections,
                          std::vector<std::string>& references, bool reference);

// /drop: every entry naming `path`, exactly or by its file part.
void dropSelection(std::string_view path, std::vector<std::string>& selections,
                   std::vector<std::string>& references);

// After an undo: line ranges of an undone file no longer point at the same
// lines, and a file the undo removed cannot be selected at all.
void followUndo(const std::vector<project::UndoChange>& undone,
                std::vector<std::string>& selections);

}  // namespace varnu::cli
