/*
 * Condenses reported problems into one bounded line of text, reports a counter's latest growth
 * while it is still recent, and puts durations into words.
 */
#include <kestro/status_health.h>

#include <kestro/log_text.h>

#include <chrono>

namespace kestro {
namespace status {

Health& Health::Problem(bool present, const std::string& text) {
  if (present) problems_.push_back(text);
  return *this;
}

std::string Health::Reason() const {
  std::string reason;
  for (std::size_t i = 0; i < problems_.size() && i < 2; ++i) {
    if (i > 0) reason += "; ";
    reason += problems_[i];
  }
  if (problems_.size() > 2) reason += " (+" + std::to_string(problems_.size() - 2) + " more)";
  for (char& c : reason)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  // The cut leaves three bytes for the dots. A two-byte character that straddles it is dropped
  // whole, which makes the result one byte shorter than the limit.
  if (reason.size() > kMaxReasonBytes) {
    std::size_t cut = kMaxReasonBytes - 3;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
    reason.resize(cut);
    reason += "...";
  }
  return reason;
}

unsigned long long RecentIncrease::Update(unsigned long long count, std::int64_t now_ms) {
  if (count > count_) {
    increase_ = count - count_;
    increased_at_ms_ = now_ms;
  }
  // Stored even when it is lower, so after a counter restarts, growth is measured from the new
  // base: counts of 5, 0, 2 give an increase of 2.
  count_ = count;
  return increase_ > 0 && now_ms - increased_at_ms_ < window_ms_ ? increase_ : 0;
}

std::string Duration(std::int64_t ms) {
  if (ms < 1000) return std::to_string(ms) + " ms";
  const std::int64_t s = ms / 1000;
  if (s < 60) return std::to_string(s) + " s";
  return log::LastedText(std::chrono::milliseconds(ms));
}

}  // namespace status
}  // namespace kestro
