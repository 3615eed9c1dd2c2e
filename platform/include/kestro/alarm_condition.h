// A compiled alarm condition (muparser underneath).
//
// A condition text is an expression over x (the arriving value) and prev (the previous recorded
// value, NaN when there is none) with muparser's operators and functions; it holds when its value
// is not zero. A text that begins with a comparison operator (<, >, <=, >=, ==, !=) is applied to
// x: "> 50" means "x > 50". A default-constructed condition never holds.
//
// The constructor compiles once and throws std::invalid_argument (with the text and the parser's
// message) when the text does not compile. Check evaluates without allocating.
//
// Thread safety: an object is used by one thread at a time. Copyable.
#pragma once

#include <memory>
#include <string>

namespace kestro {

class AlarmCondition {
 public:
  AlarmCondition();
  explicit AlarmCondition(const std::string& text);
  AlarmCondition(const AlarmCondition& other);
  AlarmCondition& operator=(const AlarmCondition& other);
  ~AlarmCondition();

  bool Check(double value, double previous);
  // A short readable text with the condition and the value, for log lines.
  std::string Print(double value, double second) const;

 private:
  struct Compiled;
  std::string text_;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace kestro
