// A compiled alarm condition (muparser underneath).
//
// A condition text is an expression over x (the arriving value) and prev (the previous recorded
// value, NaN when there is none) with muparser's operators and functions; it holds when its value
// is a number other than zero (a NaN result does not hold). A text that begins with a comparison
// operator (<, >, <=, >=, ==, !=) is applied to x: "> 50" means "x > 50". A default-constructed
// condition never holds.
//
// The constructor compiles once and throws std::invalid_argument (with the text and the parser's
// message) when the text does not compile. Check evaluates the compiled form without allocating.
//
// Owned by the alarm it belongs to. A compiled form costs about 7 kB (the parser's tables of
// functions and operators), so conditions made through one Pool share compiled forms: equal texts
// share one, and texts that differ only in their numbers ("> 50.1", "> 50.2"; from the second
// text of a shape on) the form of their shape, in which each number is a variable that Check fills
// from the condition's own numbers. A text whose compiled form would not be exactly its shape's
// (the parser folds or fuses its numbers, as in "x * 2 > 5") shares only with equal texts. Either
// way Check gives what the text compiled on its own gives.
// Thread safety: an object is used by one thread at a time (Check writes the variables of its
// compiled form), and the conditions of one Pool by one thread together. Copyable (a copy
// compiles the text again, into a form of its own) and cheaply movable.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace kestro {

class AlarmCondition {
 public:
  AlarmCondition();
  explicit AlarmCondition(const std::string& text);
  class Pool;
  // The same, sharing the compiled form with the pool's other conditions of the same text or
  // shape.
  AlarmCondition(const std::string& text, Pool& pool);
  AlarmCondition(const AlarmCondition& other);
  AlarmCondition& operator=(const AlarmCondition& other);
  AlarmCondition(AlarmCondition&& other) noexcept;
  AlarmCondition& operator=(AlarmCondition&& other) noexcept;
  ~AlarmCondition();

  // True when the condition holds for the arriving value and the previous recorded one.
  bool Check(double value, double previous) const;
  // A short readable text with the condition, the value and the state, for log lines,
  // e.g. "> 50 at x=55.5 -> 1".
  std::string Print(double value, double second) const;

  // The condition text as given (empty for a default-constructed condition).
  const std::string& text() const { return text_; }

 private:
  struct Compiled;
  // The most numbers a shape takes; a text with more shares only with equal texts.
  static constexpr int kMaxNumbers = 4;
  using Numbers = std::array<double, kMaxNumbers>;
  std::string text_;
  std::shared_ptr<Compiled> compiled_;
  Numbers numbers_{};  // the text's numbers, when compiled_ is its shape's form
};

// The compiled forms handed out: by text, kept while a condition holds them, and by shape, kept
// while the pool lives (vorndel's lives while one definitions file loads). Used by the thread of
// its conditions; may be destroyed before them.
class AlarmCondition::Pool {
 public:
  Pool();
  ~Pool();
  // How many compiled forms the pool's conditions hold.
  std::size_t compiled_forms() const;

 private:
  friend class AlarmCondition;
  struct Shared {
    std::weak_ptr<Compiled> form;
    Numbers numbers;
  };
  std::map<std::string, Shared> by_text_;
  std::map<std::string, std::shared_ptr<Compiled>> by_shape_;  // null: seen once
  std::shared_ptr<Compiled> scratch_;  // compiles each new text on its own, to compare
};

}  // namespace kestro
