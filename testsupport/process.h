// A child process for end-to-end tests: one of our daemon binaries (or any program) started with
// an argument vector, its standard error (and, optionally, standard output) collected line by line
// on a reader thread, so a test can wait for a line with a bounded wait, send signals and collect
// the exit status.
//
// Thread safety: the object is driven by one test thread; the reader thread only appends lines
// under the object's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace testsupport {

// Path of one of our binaries in the build tree, e.g. Binary("tessmer") (or in $GATEWAY_BIN_DIR).
std::string Binary(const std::string& name);

class Process {
 public:
  // argv[0] is the program (a path, or a name looked up in PATH). Standard output and standard
  // error are both collected (in arrival order, in one list of lines); standard input is
  // /dev/null. Throws std::runtime_error when the program cannot be run. The child is SIGKILLed
  // when the thread that started it ends, so no child outlives a crashed test.
  explicit Process(const std::vector<std::string>& argv);
  ~Process();  // SIGKILLs a child still running and reaps it
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until a line containing `text` has arrived (also one that arrived before the call);
  // false when none did within the timeout or the process's output ended first.
  bool WaitForLine(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same, until at least `count` lines containing `text` have arrived.
  bool WaitForLines(const std::string& text, int count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Number of lines so far that contain `text`.
  int CountLines(const std::string& text);
  std::vector<std::string> Lines();
  std::string Output();  // all lines, each ended by "\n"

  void Signal(int signal);
  // Waits for the exit. Returns the exit status (0..255), or 128 + the signal number when a
  // signal ended the process, or -1 when it is still running after the timeout.
  // Once the child is reaped, the lines it wrote before its exit are all in (as long as no
  // grandchild keeps its output open).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool Running();

 private:
  void ReadOutput(int fd);
  bool Reap(int options);  // true once the child has been reaped

  pid_t pid_ = -1;
  int status_ = -1;
  bool exited_ = false;
  bool stop_reading_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool output_ended_ = false;
};

// Starts one of our daemons, Binary(name) with args and "-R /var/run/<name>.ready", and waits
// until it has written that ready file. Throws std::runtime_error with its output when it ends
// first or is not ready within the timeout.
std::unique_ptr<Process> StartDaemon(const std::string& name, std::vector<std::string> args,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs a program to its end (bounded by the timeout) and returns its status as Process::Wait
// does, with its output in *output.
int RunToEnd(const std::vector<std::string>& argv, std::string* output,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A figure of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when absent.
long StatusKb(pid_t pid, const std::string& field);
// Sets the process's peak resident memory (VmHWM) back to its resident memory now; false when
// the kernel does not take it.
bool ResetPeakMemory(pid_t pid);

// Makes a fresh private folder named <name>.XXXXXX in SANDBOX_DIR (or /tmp outside the sandbox)
// and returns its path; throws std::runtime_error on failure. The caller removes it.
std::string MakeTempDir(const std::string& name);

// Writes a whole file (creating parent folders); throws std::runtime_error on failure.
void WriteFile(const std::string& path, const std::string& content);
// Reads a whole file; throws std::runtime_error when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
