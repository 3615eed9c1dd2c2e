#include "tessmer/durable_file.h"

#include "tessmer/archive_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace durable {

namespace {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands over the number and leaves -1, so that the destructor cannot close it a second time,
  // when another thread may have been given the same number.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Syncs and closes; the descriptor is gone afterwards whatever the outcome.
Result SyncAndClose(Fd& fd) {
  // After a failed fsync the descriptor is still owned and the caller's Fd closes it; a failed
  // close has already released it, so it is not tried again.
  if (::fsync(fd.get()) != 0) return Failure("fsync");
  if (::close(fd.Release()) != 0) return Failure("close");
  return Result();
}

// Copies into a new file through buffer, not synced: MoveFiles syncs the file system once for all
// its copies.
Result CopyToNewFile(int source_fd, const std::string& target, std::vector<char>& buffer) {
  Fd out(OpenRetrying(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640));
  if (out.get() < 0) return Failure("open");
  for (;;) {
    const ssize_t n = ::read(source_fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure("read");
    if (n == 0) break;
    if (!WriteAll(out.get(), buffer.data(), static_cast<size_t>(n))) return Failure("write");
  }
  if (::close(out.Release()) != 0) return Failure("close");
  return Result();
}

std::string TemporaryName() {
  static std::atomic<unsigned> counter{0};
  return tessmer::TemporaryName(::getpid(), counter++);
}

}  // namespace

// The default argument reads errno at the call, so Failure must come straight after the failing
// call, before another one overwrites errno.
Result Failure(const char* step, int error) {
  Result result;
  result.error = error != 0 ? error : EIO;
  result.step = step;
  return result;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno and could repeat forever, so it counts as EIO.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string Result::Describe() const {
  return std::string(step) + ": " + std::strerror(error);
}

Result MakeDirectories(const std::string& path) {
  if (path.empty()) return Failure("mkdir", ENOENT);
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps over a leading slash: "/var/cache" yields "/var", then the
    // whole path once find returns npos. For "a//b" the partial "a/" ends in a slash and is
    // skipped.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty() || partial.back() == '/') continue;
    if (::mkdir(partial.c_str(), 0750) == 0) continue;
    const int error = errno;
    struct stat st;
    if (error == EEXIST && ::stat(partial.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return Failure("mkdir", ENOTDIR);
    }
    return Failure("mkdir", error);
  }
  return Result();
}

Result WriteFile(const std::string& path, const char* data, size_t size) {
  const size_t slash = path.rfind('/');
  // The temporary file must share the target's file system for the rename to work, hence the same
  // folder: "x" gives ".", "/x" gives "/".
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string temporary = directory + "/" + TemporaryName();
  Fd fd(OpenRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640));
  if (fd.get() < 0) return Failure("open");
  Result result;
  if (!WriteAll(fd.get(), data, size))
    result = Failure("write");
  else
    result = SyncAndClose(fd);
  if (result) result = RenameNoReplace(temporary, path);
  if (!result) {
    ::unlink(temporary.c_str());
    return result;
  }
  // The rename itself is durable only after this. An error here is returned although path already
  // holds the complete file.
  return SyncDirectory(directory);
}

Result RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Result();
  // These three mean that the kernel or file system lacks the flag. EEXIST and EXDEV go back
  // unchanged: RenameInto and MoveFiles decide by them.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Failure("rename");
  // link fails with EEXIST where the target exists, so nothing is replaced here either.
  if (::link(from.c_str(), to.c_str()) != 0) return Failure("rename");
  if (::unlink(from.c_str()) != 0) {
    // Built before the second unlink, which may change errno; that unlink takes the new name back,
    // so that the file stays only under from.
    const Result result = Failure("unlink");
    ::unlink(to.c_str());
    return result;
  }
  return Result();
}

Result SyncDirectory(const std::string& path) {
  Fd fd(OpenRetrying(path.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return Failure("open");
  // EINVAL means that the file system cannot sync a directory, which is accepted as success.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return Failure("fsync");
  return Result();
}

Result MoveFile(const std::string& source, const std::string& folder, const std::string& name) {
  std::vector<std::string> names{name};
  return MoveFiles({source}, folder, &names, nullptr).front();
}

namespace {

// RenameNoReplace to folder + "/" + *name, asking other_name for another name on a clash.
Result RenameInto(const std::string& from, const std::string& folder, std::string* name,
                  const std::function<std::string(const std::string&)>& other_name) {
  Result result = RenameNoReplace(from, folder + "/" + *name);
  for (int tries = 0; result.error == EEXIST && other_name && tries < 1000; ++tries) {
    *name = other_name(*name);
    result = RenameNoReplace(from, folder + "/" + *name);
  }
  return result;
}

Result SyncFileSystem(const std::string& folder) {
  Fd fd(OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return Failure("open");
  if (::syncfs(fd.get()) != 0) return Failure("syncfs");
  return Result();
}

}  // namespace

std::vector<Result> MoveFiles(const std::vector<std::string>& sources, const std::string& folder,
                              std::vector<std::string>* names,
                              const std::function<std::string(const std::string&)>& other_name) {
  std::vector<Result> results(sources.size());
  struct Copy {
    size_t i;
    std::string temporary;
  };
  std::vector<Copy> copies;
  std::vector<char> buffer;
  bool placed = false;  // a name was added to the folder
  bool no_space = false;
  // A source on another device than the folder is copied without trying to rename it first; one
  // on the same device may still be on another mount of it, and is copied after EXDEV.
  struct stat folder_stat {};
  const bool folder_known = ::stat(folder.c_str(), &folder_stat) == 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (no_space) {
      results[i] = Failure("write", ENOSPC);
      continue;
    }
    Fd in(OpenRetrying(sources[i].c_str(), O_RDONLY));
    if (in.get() < 0) {
      results[i] = Failure("open");
      continue;
    }
    struct stat source_stat {};
    const bool across = folder_known && ::fstat(in.get(), &source_stat) == 0 &&
                        source_stat.st_dev != folder_stat.st_dev;
    if (!across) {
      // The writer has normally synced the file already; a leftover of an earlier run may not
      // be. A copy needs no sync of its source: the sync of the folder's file system covers it.
      if (::fsync(in.get()) != 0 && errno != EINVAL) {
        results[i] = Failure("fsync");
        continue;
      }
      results[i] = RenameInto(sources[i], folder, &(*names)[i], other_name);
      if (results[i]) placed = true;
      if (results[i].error != EXDEV) continue;
    }

    Copy copy{i, folder + "/" + TemporaryName()};
    if (buffer.empty()) buffer.resize(64 * 1024);  // once for all copies
    results[i] = CopyToNewFile(in.get(), copy.temporary, buffer);
    if (!results[i]) {
      ::unlink(copy.temporary.c_str());
      no_space = results[i].NoSpace();
      continue;
    }
    copies.push_back(std::move(copy));
  }
  if (!copies.empty()) {
    const Result synced = SyncFileSystem(folder);
    for (const Copy& copy : copies) {
      Result& result = results[copy.i];
      result = synced ? RenameInto(copy.temporary, folder, &(*names)[copy.i], other_name) : synced;
      if (result)
        placed = true;
      else
        ::unlink(copy.temporary.c_str());
    }
  }
  if (placed) {
    const Result synced = SyncDirectory(folder);
    if (!synced) {
      // A copy's source stays (it would only be archived once more); a renamed one is gone.
      for (const Copy& copy : copies) results[copy.i] = synced;
      return results;
    }
  }
  // The copies are in place and durable; a source that cannot be removed would only be archived
  // once more.
  for (const Copy& copy : copies)
    if (results[copy.i] && ::unlink(sources[copy.i].c_str()) != 0) results[copy.i] = Failure("unlink");
  return results;
}

void RemoveStaleTemporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  // Names are collected first and deleted after closedir, so the folder does not change under
  // readdir. Nothing here tells a leftover from a temporary still being written, so no WriteFile
  // or MoveFiles may be at work in the folder.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    tessmer::ArchiveFileName parsed;
    if (tessmer::ParseArchiveFileName(entry->d_name, &parsed) == tessmer::NameMatch::kMatch &&
        parsed.type == tessmer::ArchiveFileName::Type::kTemporary)
      stale.push_back(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& path : stale) ::unlink(path.c_str());
}

}  // namespace durable
