/*
 * Starts child processes, collects their output and exit status, and adds helpers for /proc
 * figures, temporary folders and files. The Process constructor forks, learns over a second pipe
 * whether the exec worked, and then starts a thread in ReadOutput that turns standard output and
 * error into lines_. That thread shares lines_, output_ended_ and stop_reading_ with the callers
 * under mutex_ and signals changed_. Reap() is where the exit status is collected; StartDaemon and
 * RunToEnd build on these steps.
 */
#include "testsupport/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// How long the reader may go on draining output after the child has been reaped (a grandchild
// may still hold the pipe open).
constexpr std::chrono::milliseconds kDrainTime{2000};

// Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 137.
int DecodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

std::string Binary(const std::string& name) {
  if (const char* dir = std::getenv("GATEWAY_BIN_DIR"); dir && *dir) {
    return std::string(dir) + "/" + name;
  }
  return std::string(GATEWAY_BUILD_DIR) + "/bin/" + name;
}

Process::Process(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("Process: empty argument vector");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Close-on-exec is essential for exec_error: a successful exec closes the child's write end,
  // which the parent reads as end of file.
  int out[2];
  int exec_error[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("Process: pipe failed");
  if (pipe2(exec_error, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("Process: pipe failed");
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    close(exec_error[0]);
    close(exec_error[1]);
    throw std::runtime_error("Process: fork failed");
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The child dies with the test, so no server or
    // daemon outlives a crashed test inside the sandbox.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come, so the child checks
    // that it still has the same parent.
    if (getppid() != parent) _exit(127);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    // A program starts with default signal actions, whatever the test process ignores or blocks
    // (a shell's background job ignores SIGINT, libraries ignore SIGPIPE).
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(args[0], args.data());
    int e = errno;
    ssize_t ignored = write(exec_error[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  // The parent must drop its write ends, or the read below and the reader thread would never see
  // end of file.
  close(out[1]);
  close(exec_error[1]);
  int e = 0;
  ssize_t n;
  do {
    n = read(exec_error[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(exec_error[0]);
  // A whole int is the errno of a failed exec; no bytes mean the pipe closed without an error
  // report. The failed child is reaped before the throw.
  if (n == static_cast<ssize_t>(sizeof e)) {
    close(out[0]);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("Process: cannot run " + argv[0] + ": " + std::strerror(e));
  }
  pid_ = pid;
  // The thread now owns out[0] and closes it when it ends.
  reader_ = std::thread(&Process::ReadOutput, this, out[0]);
}

Process::~Process() {
  if (Running()) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A grandchild may keep the pipe open, so the wait is bounded; the reader then notices
    // stop_reading_ at its next round.
    changed_.wait_for(lock, kDrainTime, [this] { return output_ended_; });
    stop_reading_ = true;
  }
  if (reader_.joinable()) reader_.join();
}

void Process::ReadOutput(int fd) {
  std::string partial;
  char buffer[4096];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_reading_) break;
    }
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit brings the loop back to stop_reading_ even when the child writes nothing.
    int ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    partial.append(buffer, static_cast<size_t>(n));
    std::vector<std::string> complete;
    size_t start = 0;
    // Takes out whole lines and keeps the rest for the next read: "ab\ncd\nef" yields "ab" and
    // "cd" and leaves "ef".
    for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      complete.push_back(partial.substr(start, nl - start));
    }
    partial.erase(0, start);
    if (!complete.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (std::string& line : complete) lines_.push_back(std::move(line));
      changed_.notify_all();
    }
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  // Last text without a newline still counts as a line, and is stored before output_ended_ tells
  // waiters that nothing more will come.
  if (!partial.empty()) lines_.push_back(partial);
  output_ended_ = true;
  changed_.notify_all();
}

bool Process::WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitForLines(text, 1, timeout);
}

bool Process::WaitForLines(const std::string& text, int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto enough = [&] {
    int found = 0;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos && ++found >= count) return true;
    }
    return false;
  };
  // Ended output stops the wait early, since no further line can arrive; the final check decides
  // the result.
  changed_.wait_for(lock, timeout, [&] { return enough() || output_ended_; });
  return enough();
}

int Process::CountLines(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  int found = 0;
  for (const std::string& line : lines_) {
    if (line.find(text) != std::string::npos) ++found;
  }
  return found;
}

std::vector<std::string> Process::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::string Process::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string all;
  for (const std::string& line : lines_) all += line + "\n";
  return all;
}

// Running() reaps a child that has ended, so a pid the kernel may have reused is not signalled.
void Process::Signal(int signal) {
  if (Running()) kill(pid_, signal);
}

// With WNOHANG, false means the child still runs. The outcome is remembered, because a child can
// be waited for only once.
bool Process::Reap(int options) {
  if (exited_) return true;
  int raw = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &raw, options);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    exited_ = true;
    status_ = DecodeStatus(raw);
    return true;
  }
  if (r < 0) {  // not our child any more: nothing to wait for
    exited_ = true;
    return true;
  }
  return false;
}

// Returns -1 on a timeout and leaves the child running. A zero timeout still checks once.
int Process::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Let the reader take the last lines the child wrote.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, kDrainTime, [this] { return output_ended_; });
  return status_;
}

bool Process::Running() { return pid_ > 0 && !Reap(WNOHANG); }

std::unique_ptr<Process> StartDaemon(const std::string& name, std::vector<std::string> args,
                                     std::chrono::milliseconds timeout) {
  const std::string ready = "/var/run/" + name + ".ready";
  // A file left from an earlier run would end the wait below before the daemon is ready.
  std::filesystem::remove(ready);
  args.insert(args.begin(), Binary(name));
  args.insert(args.end(), {"-R", ready});
  auto process = std::make_unique<Process>(args);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(ready)) {
    // Throwing destroys process, whose destructor kills a daemon that is still running.
    if (!process->Running() || std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error(name + " did not get ready:\n" + process->Output());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return process;
}

int RunToEnd(const std::vector<std::string>& argv, std::string* output,
             std::chrono::milliseconds timeout) {
  Process process(argv);
  int status = process.Wait(timeout);
  // After a timeout the child is killed and reaped so that its output can be read, but the result
  // stays -1.
  if (status < 0) {
    process.Signal(SIGKILL);
    process.Wait();
  }
  if (output) *output = process.Output();
  return status;
}

long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // For the field VmHWM, the line "VmHWM:   1234 kB" gives 1234: stol skips the blanks and stops
  // at the unit. The colon keeps a shorter name from matching. A missing process or field gives
  // -1.
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

bool ResetPeakMemory(pid_t pid) {
  std::ofstream clear_refs("/proc/" + std::to_string(pid) + "/clear_refs");
  clear_refs << "5";  // the peak resident set size only
  // Without the flush the write would still be buffered, and a refusal by the kernel would not
  // show in the result.
  clear_refs.flush();
  return static_cast<bool>(clear_refs);
}

std::string MakeTempDir(const std::string& name) {
  const char* base = std::getenv("SANDBOX_DIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + name + ".XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern then holds the folder's real path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
  return pattern;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::path p(path);
  std::error_code ec;
  // An error here is ignored because opening the file then fails and is reported below.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing before the check makes errors from the final flush count as well.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace testsupport
