// Runs a test's Boost.Asio event loop on the calling thread until a condition holds, bounded by a
// deadline: the tests' way to wait for what the loop's handlers do, never for a fixed time.
// Header-only; for the thread that owns the loop.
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

}  // namespace testsupport
