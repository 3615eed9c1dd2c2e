#include <kestro/alarm_condition.h>

#include <muParser.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestro {

namespace {

// "> 50" reads as "x > 50": a text that starts with a comparison gets x in front of it.
std::string Expression(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return text;
  const char c = text[first];
  const bool comparison = c == '<' || c == '>' ||
                          ((c == '=' || c == '!') && first + 1 < text.size() && text[first + 1] == '=');
  return comparison ? "x " + text.substr(first) : text;
}

std::string Number(double v) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

}  // namespace

// The parser keeps pointers to x and prev, so they live beside it and the whole block stays at one
// address for the parser's lifetime (a move hands over the block, never copies it).
struct AlarmCondition::Compiled {
  double x = std::numeric_limits<double>::quiet_NaN();
  double prev = std::numeric_limits<double>::quiet_NaN();
  mu::Parser parser;

  explicit Compiled(const std::string& text) {
    try {
      parser.DefineVar("x", &x);
      parser.DefineVar("prev", &prev);
      parser.SetExpr(Expression(text));
      // The first evaluation parses the text and builds the byte code later calls run.
      parser.Eval();
    } catch (const mu::Parser::exception_type& e) {
      throw std::invalid_argument("Invalid alarm condition \"" + text + "\": " + e.GetMsg());
    }
    if (parser.GetNumResults() != 1)
      throw std::invalid_argument("Invalid alarm condition \"" + text +
                                  "\": more than one expression");
  }
};

AlarmCondition::AlarmCondition() = default;

AlarmCondition::AlarmCondition(const std::string& text)
    : text_(text), compiled_(std::make_shared<Compiled>(text)) {}

AlarmCondition::AlarmCondition(const std::string& text, Pool& pool) : text_(text) {
  std::weak_ptr<Compiled>& kept = pool.compiled_[text];
  compiled_ = kept.lock();
  if (compiled_) return;
  try {
    compiled_ = std::make_shared<Compiled>(text);
  } catch (...) {
    pool.compiled_.erase(text);
    throw;
  }
  kept = compiled_;
}

AlarmCondition::AlarmCondition(const AlarmCondition& other)
    : text_(other.text_),
      compiled_(other.compiled_ ? std::make_shared<Compiled>(other.text_) : nullptr) {}

AlarmCondition& AlarmCondition::operator=(const AlarmCondition& other) {
  if (this != &other) *this = AlarmCondition(other);
  return *this;
}

AlarmCondition::AlarmCondition(AlarmCondition&& other) noexcept = default;
AlarmCondition& AlarmCondition::operator=(AlarmCondition&& other) noexcept = default;
AlarmCondition::~AlarmCondition() = default;

bool AlarmCondition::Check(double value, double previous) const {
  if (!compiled_) return false;
  compiled_->x = value;
  compiled_->prev = previous;
  double result;
  try {
    result = compiled_->parser.Eval();
  } catch (const mu::Parser::exception_type& e) {
    throw std::runtime_error("Alarm condition \"" + text_ + "\" failed: " + e.GetMsg());
  }
  // NaN is not zero, but a condition that gives no number does not hold.
  return result != 0 && !std::isnan(result);
}

std::string AlarmCondition::Print(double value, double second) const {
  return (compiled_ ? text_ : std::string("no condition")) + " at x=" + Number(value) + " -> " +
         Number(second);
}

}  // namespace kestro
