/*
 * Makes peer bytes fit for one log line and decides when repeated or lasting trouble earns a line.
 * PeerText walks its input once, copying printable ASCII and well-formed UTF-8 and escaping the
 * other bytes. LogThrottle and Outage take the time as an argument and change their state without
 * a lock of their own. Outage words its length through LastedText.
 */
#include <kestro/log_text.h>

#include <algorithm>

namespace kestro {
namespace log {
namespace {

// The length of the well-formed UTF-8 sequence at text[i] (2 to 4), or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they end in the last branch with
  // the stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Must precede the reads below, since a string_view index is not range-checked.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = i + 2; k < i + length; ++k)
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  // U+0080..U+009F, the C1 controls, are escaped like the C0 ones.
  if (lead == 0xC2 && byte(i + 1) <= 0x9F) return 0;
  return length;
}

void AppendEscaped(std::string* out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  *out += "\\x";
  *out += kHex[c >> 4];
  *out += kHex[c & 0x0F];
}

}  // namespace

std::string PeerText(std::string_view text, std::size_t max_bytes) {
  std::string out;
  std::size_t i = 0;
  // The limit is tested before each step, so the last character or escape may pass it by up to
  // three bytes.
  while (i < text.size() && out.size() < max_bytes) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t length = c >= 0x80 ? Utf8SequenceLength(text, i) : 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Only one byte is consumed, so a broken lead byte does not swallow valid text after it.
      AppendEscaped(&out, c);
      ++i;
    }
  }
  if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

bool LogThrottle::Due(Clock::time_point now, std::uint64_t* held_back) {
  ++total_;
  // A held-back call leaves last_line_ alone, so a steady stream still gets its line: after one at
  // 1 s with a 60 s interval, the next is due at 61 s.
  if (logged_ && now - last_line_ < interval_) {
    ++held_back_;
    return false;
  }
  logged_ = true;
  last_line_ = now;
  *held_back = held_back_;
  held_back_ = 0;
  return true;
}

std::string HeldBackText(std::uint64_t held_back, std::string_view what) {
  if (held_back == 0) return std::string();
  std::string text = " (" + std::to_string(held_back) + " more ";
  text.append(what.data(), what.size());
  return text + " since the last line)";
}

std::string LastedText(std::chrono::steady_clock::duration lasted) {
  using std::chrono::duration_cast;
  // Cut, not rounded: 59999 ms gives 599 tenths, "59.9 s".
  const long long tenths =
      std::max<long long>(0, duration_cast<std::chrono::milliseconds>(lasted).count() / 100);
  if (tenths < 600)
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
  const long long s = tenths / 10;
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  if (s < 86400) return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
  return std::to_string(s / 86400) + " d " + std::to_string(s % 86400 / 3600) + " h";
}

bool Outage::Began(Clock::time_point now) {
  // Later failures keep began_, so the length counts from the first.
  if (on_) return false;
  on_ = true;
  began_ = now;
  return true;
}

bool Outage::Ended(Clock::time_point now, std::string* lasted) {
  if (!on_) return false;
  on_ = false;
  *lasted = LastedText(now - began_);
  return true;
}

}  // namespace log
}  // namespace kestro
