/*
 * Points file descriptor 2 at a fresh temporary file and puts the old descriptor back on
 * destruction. Text and Lines read the file by its path on each call, so they work while the
 * capture is still running.
 */
#include "testsupport/stderr_capture.h"

#include "testsupport/process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace testsupport {

StderrCapture::StderrCapture() {
  const char* base = std::getenv("SANDBOX_DIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/stderr.XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("cannot make " + pattern);
  path_ = pattern;
  // Flushed before the switch, so text still buffered goes to the old target and not into the
  // file.
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  ::unlink(path_.c_str());
}

std::string StderrCapture::Text() const { return ReadFile(path_); }

std::vector<std::string> StderrCapture::Lines() const {
  std::istringstream text(Text());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace testsupport
