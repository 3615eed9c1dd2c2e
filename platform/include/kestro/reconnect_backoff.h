// How long a client waits before its next attempt to reach a server: `first` after the first
// failed attempt or lost connection, twice as long after each further one, and never longer than
// `cap`; a success starts the sequence again. With a jitter j above 0 each wait is drawn from
// ±j around its step, the steps doubling up to cap / (1 + j), so a fleet of clients that lost
// the same server does not come back in step and no wait is longer than `cap`.
//
// The random source is passed in (a fixed one in tests): it returns a number in [0, 1) for each
// wait; without one the middle of the band is taken. A plain value owned by the client and used
// on its thread only.
#pragma once

#include <chrono>
#include <functional>

namespace kestro {

class ReconnectBackoff {
 public:
  struct Policy {
    std::chrono::milliseconds first;
    std::chrono::milliseconds cap;
    double jitter = 0;  // 0 to below 1: the share of a step a wait may lie above or below it
  };
  using Random = std::function<double()>;

  explicit ReconnectBackoff(Policy policy, Random random = nullptr);

  // An attempt failed or a connection ended: the wait before the next attempt.
  std::chrono::milliseconds Next();
  // The attempt succeeded.
  void Reset() { step_ = FirstStep(); }

  // A source for the daemons: uniform in [0, 1), seeded from the system's entropy.
  static Random SystemRandom();

 private:
  std::chrono::milliseconds FirstStep() const;
  std::chrono::milliseconds LongestStep() const;

  Policy policy_;
  Random random_;
  std::chrono::milliseconds step_;
};

}  // namespace kestro
