// Sends this process's standard error (the debug log output) into a private file for the life of
// the object, so a test can read the lines its code logged. Not thread-safe to construct; the
// code under test may write from any thread.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();  // restores standard error and removes the file
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string Text() const;  // everything written so far
  std::vector<std::string> Lines() const;

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace testsupport
