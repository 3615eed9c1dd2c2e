// A small tmpfs of a test's own over a folder, and filling a file system up, for the disk-full
// cases. Meant for the sandbox, where the test is root in a mount namespace of its own.
//
// Used by one test thread.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

// Bytes free for an unprivileged writer on the file system of path; 0 when it cannot be read.
inline unsigned long long FreeBytes(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned long long>(st.f_bavail) * st.f_bsize;
}

// Makes the file filler take all but `left` bytes of its file system's free space; false when
// that cannot be done.
inline bool FillFileSystem(const std::string& filler, unsigned long long left) {
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const unsigned long long free_now = FreeBytes(filler.substr(0, filler.rfind('/') + 1));
  const bool filled = free_now >= left && ::posix_fallocate(fd, 0, static_cast<off_t>(free_now - left)) == 0;
  ::close(fd);
  return filled;
}

// A tmpfs of `size` (mount's notation: "1m") over the folder, made when missing; unmounted (lazily,
// so files still open do not keep it) when the object ends.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& folder, const std::string& size) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
      throw std::runtime_error("cannot mount a tmpfs on " + folder_);
  }
  ~SmallTmpfs() { ::umount2(folder_.c_str(), MNT_DETACH); }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  // Fills it up with a file that is no archive, or frees that space again.
  bool Fill() { return FillFileSystem(folder_ + "/.filler", 0); }
  void Free() { ::unlink((folder_ + "/.filler").c_str()); }

 private:
  std::string folder_;
};

}  // namespace testsupport
