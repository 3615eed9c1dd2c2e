// Helpers of the container tests: folders inside the sandbox, decompression, captured log lines.
// Used by one test thread at a time.
#pragma once

#include "tessmer/container.h"
#include "tessmer/tag_sample.h"

#include <kestro/log.h>

#include <gtest/gtest.h>

#include "testsupport/gunzip.h"
#include "testsupport/process.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace archive_test {

// Names in a folder (without "." and ".."), sorted.
inline std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Removes the files in the folder (not recursive).
inline void Clear(const std::string& folder) {
  for (const std::string& name : List(folder)) ::unlink((folder + "/" + name).c_str());
}

// A folder of the test's own (prefix + the test's name), emptied, and an empty run directory;
// returns the folder.
inline std::string FreshFolders(const std::string& prefix) {
  const std::string folder = prefix + testing::UnitTest::GetInstance()->current_test_info()->name();
  ::mkdir(folder.c_str(), 0755);
  Clear(folder);
  ::mkdir(Container::run_dir.c_str(), 0755);
  Clear(Container::run_dir);
  return folder;
}

// The buffer sample of one record text.
inline tessmer::TagSample Sample(const std::string& record_text) {
  return tessmer::TagSample::FromRecord(kestro::RedisRecord::Parse(record_text));
}

inline std::string Read(const std::string& path) { return testsupport::ReadFile(path); }
inline void Write(const std::string& path, const std::string& content) {
  testsupport::WriteFile(path, content);
}

// Decompressed content of a gzip file, read with zlib.
inline std::string Gunzip(const std::string& path) {
  std::string out;
  if (!testsupport::Gunzip(Read(path), &out)) throw std::runtime_error("corrupt gzip file " + path);
  return out;
}

// Decompressed content of a gzip file as the gzip program gives it ("gzip -dc path"), byte for
// byte (testsupport::RunToEnd collects lines, which would add a final line feed); throws when
// gzip reports an error.
inline std::string GunzipWithTool(const std::string& path) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execlp("gzip", "gzip", "-dc", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("gzip -dc failed on " + path);
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of every tag archive in the folder (oldest first), each decompressed.
inline std::vector<std::string> TagArchiveLines(const std::string& folder) {
  std::vector<std::string> lines;
  for (const std::string& name : List(folder)) {
    if (name.rfind("tag-log-", 0) != 0) continue;
    for (const std::string& line : Lines(Gunzip(folder + "/" + name))) lines.push_back(line);
  }
  return lines;
}

// Collects the log lines written on standard error while it lives; logging shows every level
// and every prefix.
class LogCapture {
 public:
  LogCapture() {
    kestro::log::Init(7, -1, "tessmer-test", kestro::log::Syslog::GetLocalFacility(0));
    testing::internal::CaptureStderr();
  }
  ~LogCapture() {
    if (!taken_) testing::internal::GetCapturedStderr();
  }
  // Ends the capture and returns the text.
  std::string Take() {
    taken_ = true;
    return testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

}  // namespace archive_test
