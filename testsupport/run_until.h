// The tests' waits for events, each bounded by a deadline, never for a fixed time: RunUntil runs a
// Boost.Asio event loop on the calling thread until a condition holds (for what the loop's
// handlers do); WaitUntil polls a condition on what other threads or processes do. Header-only;
// RunUntil on the thread that owns the loop.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Runs io's handlers until done() holds; false when the timeout passed first (the default is
// generous for sanitized and emulated runs). done() is checked every 10 ms of running, and every
// millisecond while io has nothing to run (its work comes from another thread).
inline bool RunUntil(boost::asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
    if (io.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Checks done() every `poll` until it holds; false when the timeout passed first.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                      std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace testsupport
