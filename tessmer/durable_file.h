// File operations for the archive folders, which other threads (the uploaders) read and delete
// from: a file shows up in a folder under its final name only when it is complete and on stable
// storage.
//
// MoveFile renames within one file system. Across file systems (run directory on tmpfs, cache on
// flash) it copies into the folder under a temporary name (archive_names.h), a hidden name that no
// uploader pattern matches, syncs it, renames it to the final name, syncs the folder, and only
// then removes the source.
//
// WriteFile uses such a temporary name too, so that a crash while writing leaves no partial file
// under a name that is recovered or uploaded later.
//
// Neither ever replaces a file under the final name: a clash fails with EEXIST (step "rename"),
// and the caller picks another name.
//
// Free functions without state; safe from any thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace durable {

// Outcome of a file operation: error is 0 on success, else the errno value; step names the
// system call that failed ("open", "write", "fsync", ...).
struct Result {
  int error = 0;
  const char* step = "";
  explicit operator bool() const { return error == 0; }
  bool NoSpace() const { return error == ENOSPC || error == EDQUOT; }
  std::string Describe() const;  // "write: No space left on device"
};

// A failed Result for the step, with the errno value (EIO when it is 0).
Result Failure(const char* step, int error = errno);

// Writes all bytes to the descriptor, resuming after short writes and EINTR; false with errno set.
bool WriteAll(int fd, const void* data, size_t size);

// Creates the directory and all missing parents (mode 0750: the history is not for every local
// user). An existing directory is success; an existing non-directory fails with ENOTDIR.
Result MakeDirectories(const std::string& path);

// Writes the bytes into path (mode 0640, as every file written here): they are written and
// synced under a temporary name in the same folder, which is then renamed and synced, so that
// path never holds a part of them, also after a crash. Fails with EEXIST when path exists. On
// failure no temporary file remains.
Result WriteFile(const std::string& path, const char* data, size_t size);

// Renames from to to unless to exists (EEXIST then): renameat2 with RENAME_NOREPLACE, or link and
// unlink where the file system does not offer it. EXDEV across file systems.
Result RenameNoReplace(const std::string& from, const std::string& to);

// fsync of a directory, so that names created or removed in it survive a power cut.
Result SyncDirectory(const std::string& path);

// Moves source to folder + "/" + name; fails with EEXIST when that exists. On failure the source
// is left where it was and no temporary file remains in the folder.
Result MoveFile(const std::string& source, const std::string& folder, const std::string& name);

// Moves several files into one folder with one sync of the folder's file system and one of the
// folder in all, instead of two per file: across file systems each is copied under a temporary
// name (a source on another device than the folder at once: no rename tried, no sync of its
// own), the file system is synced (syncfs), each temporary renamed to its name, the folder
// synced, and only then the sources removed. Where (*names)[i] is taken, other_name (when given)
// is asked for another one and (*names)[i] updated, at most 1000 times. After a "no space" failure
// the remaining files are not tried (ENOSPC). One Result per source.
std::vector<Result> MoveFiles(const std::vector<std::string>& sources, const std::string& folder,
                              std::vector<std::string>* names,
                              const std::function<std::string(const std::string&)>& other_name);

// Removes temporary files that an interrupted WriteFile or MoveFile left in the folder (the
// source of a copy is still in place, since it is removed only after its copy is complete).
void RemoveStaleTemporaries(const std::string& folder);

}  // namespace durable
