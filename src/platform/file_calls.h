// The plain file calls of one system, for the platform layer's own shared
// code (files.cpp, fd_io.cpp, root_dir.cpp, tree.cpp, stale_temps.cpp,
// file_lock.cpp), which words their errors and holds the logic around them
// once for every system. posix/ and windows/ each define them.
//
// A call returns 0 or the error number of its failure: errno on POSIX; on
// Windows os::errorNumberOf of the system's error, which is the C library's
// number of the same meaning where there is one. base::errnoError words it.
// Descriptors are the program's (fd.h): on Windows a kernel handle's value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/file_kinds.h"

namespace varnu::platform::sys {

// --- Open descriptors ---

// Closes `fd`; it is gone afterwards whatever the result (an interrupted
// close counts as done).
int closeFd(int fd);
// One read of at most `size` bytes, retried when interrupted; `got` is 0 only
// at the end.
int readBytes(int fd, char* buf, size_t size, size_t& got);
// Flushes the file's data to stable storage.
int syncFile(int fd);
// Gives the open file the permission bits `mode`, exactly.
int setFileMode(int fd, FileMode mode);
int statusOf(int fd, FileStatus& out);
// A second descriptor of the same open file (locks held through one are
// held through both), not inherited by child processes.
int duplicate(int fd, int& out);

// --- Names in an open folder, never following a final link ---

// The longest single name the system stores, in bytes of UTF-8.
extern const size_t kMaxNameBytes;
int statusAt(int dir, const std::string& name, FileStatus& out);
// Opens a folder (not a link to one) for listing.
int openFolderAt(int dir, const std::string& name, int& fd);
// Opens an existing file for reading, or (`create`) makes a new one with
// `mode` for writing; a link is refused either way.
int openFileAt(int dir, const std::string& name, bool create, FileMode mode, int& fd);
int makeFolderAt(int dir, const std::string& name, FileMode mode);
// Removes a file or link (`folder` false) or an empty folder.
int removeAt(int dir, const std::string& name, bool folder);
// Renames, replacing a file at `to`.
int renameAt(int fromDir, const std::string& from, int toDir, const std::string& to);
// A second name of `from`; EEXIST when `to` exists.
int linkAt(int fromDir, const std::string& from, int toDir, const std::string& to);
// Permission bits of an entry that is not a link.
int setModeAt(int dir, const std::string& name, FileMode mode);
// The names in the open folder `dir`, without "." and "..".
int listNamesAt(int dir, std::vector<std::string>& names);
// What the link `name` holds; `size` is its size as its status reports it.
// `folder`: whether it is a link made for a folder (on systems whose links
// have a kind; false elsewhere).
int readLinkAt(int dir, const std::string& name, size_t size, std::string& target,
               bool& folder);
// Makes `name` a link holding `target`; `folder` when it leads to a folder.
int makeLinkAt(const std::string& target, int dir, const std::string& name, bool folder);

// --- Beneath a project root (root_dir.h) ---

// Opens a folder as a root (links on the way to it followed).
int openRoot(const std::string& path, int& fd);
// Opens `name` beneath the folder `dir` as `how` says, resolved as
// RootDir::ResolveFlags `resolve` say. A way out of `dir` is EXDEV.
int openBeneath(int dir, std::string_view name, OpenMode how, FileMode mode, unsigned resolve,
                int& fd);
// Opens the folder `name` beneath `dir` as the folder of names to work on.
int openParentBeneath(int dir, std::string_view name, int& fd);
// Flushes an open folder's entries to stable storage.
int syncFolder(int fd);

// --- Paths ---

// A new file, exclusively, for reading and writing, 0600.
int createExclusive(const std::string& path, int& fd);
int makeFolder(const std::string& path, FileMode mode);
int removeFolder(const std::string& path);
// Removes a file or link (not a folder).
int removeName(const std::string& path);
int renamePath(const std::string& from, const std::string& to);
// A second name of `from`; EEXIST when `to` exists.
int linkPath(const std::string& from, const std::string& to);
// Permission bits of `path`, following links.
int setModePath(const std::string& path, FileMode mode);
// Opens a folder (not a link to one) for listing.
int openFolderPath(const std::string& path, int& fd);
// The system's folder for temporary files.
std::string temporaryFolder();

// --- Locks ---

// Takes an exclusive advisory lock on the open file: waiting for it
// (`wait`), or one attempt that leaves `locked` false when another open of
// the file holds it.
int lockFile(int fd, bool wait, bool& locked);
// Sleeps for `millis` or until `ctx` is done, whichever comes first.
base::Status pauseUnlessDone(const base::Context& ctx, int millis);

}  // namespace varnu::platform::sys
