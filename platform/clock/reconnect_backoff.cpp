/*
 * Each Next() returns the current step spread by the jitter, and doubles the stored step for the
 * following call until LongestStep() holds it. Dividing the cap by 1 + jitter leaves room for the
 * largest upward draw.
 */
#include <kestro/reconnect_backoff.h>

#include <algorithm>
#include <memory>
#include <random>

namespace kestro {

ReconnectBackoff::ReconnectBackoff(Policy policy, Random random)
    : policy_(policy), random_(std::move(random)), step_(FirstStep()) {}

std::chrono::milliseconds ReconnectBackoff::LongestStep() const {
  return std::chrono::milliseconds(static_cast<long long>(policy_.cap.count() / (1 + policy_.jitter)));
}

std::chrono::milliseconds ReconnectBackoff::FirstStep() const {
  return std::min(policy_.first, LongestStep());
}

std::chrono::milliseconds ReconnectBackoff::Next() {
  const std::chrono::milliseconds step = step_;
  step_ = std::min(step_ * 2, LongestStep());
  if (policy_.jitter <= 0) return step;
  const double draw = random_ ? random_() : 0.5;
  // Maps a draw from 0 to 1 onto the band around 1: with a jitter of 0.2, 0 gives 0.8, 0.5 gives 1
  // and 1 gives 1.2.
  const double factor = 1 + policy_.jitter * (2 * draw - 1);
  const auto wait = std::chrono::milliseconds(static_cast<long long>(step.count() * factor));
  return std::clamp(wait, std::chrono::milliseconds(0), policy_.cap);
}

ReconnectBackoff::Random ReconnectBackoff::SystemRandom() {
  // Copies of the returned function share this engine, so they continue one sequence rather than
  // repeat it; calls from several threads would need a lock.
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0, 1)(*engine); };
}

}  // namespace kestro
