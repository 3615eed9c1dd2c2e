/*
 * Converts octets to hex text and back. The parser is a small state machine over single characters
 * that holds at most one pending digit and numbers octets from 1 in its messages.
 */
#include "iec104-selfcheck/hex.h"

#include <cctype>

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexText(const std::vector<std::uint8_t>& octets) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t octet : octets) {
    if (!text.empty()) text += ' ';
    text += kDigits[octet >> 4];
    text += kDigits[octet & 0x0f];
  }
  return text;
}

bool ParseHex(const std::string& text, std::vector<std::uint8_t>* octets, std::string* error) {
  octets->clear();
  const auto one_digit = [&] {
    *error = "octet " + std::to_string(octets->size() + 1) + " has one hex digit";
    return false;
  };
  // For "68" it first holds 6, then 6 << 4 | 8 gives 0x68 and it returns to -1.
  int high = -1;  // the first digit of an octet, while its second is awaited
  for (const char c : text) {
    // isspace is undefined for negative values, which a plain char above 0x7f can have, hence the
    // cast.
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A blank inside an octet is an error, so "6 8" is not read as 68.
      if (high >= 0) return one_digit();
      continue;
    }
    const int value = DigitValue(c);
    if (value < 0) {
      *error = std::string("not hex: '") + c + "' in octet " + std::to_string(octets->size() + 1);
      return false;
    }
    if (high < 0) {
      high = value;
    } else {
      octets->push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  // The text may also end with a digit still pending, as in "68 0".
  if (high >= 0) return one_digit();
  if (octets->empty()) {
    *error = "no octets to decode";
    return false;
  }
  return true;
}
