#include <kestro/alarm_condition.h>

#include <muParser.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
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

std::string ConstantName(int index) { return "_k" + std::to_string(index); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The characters of the parser's names ("x1", "log10" and "_pi" are names, not numbers).
bool IsNameChar(char c) {
  return IsDigit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool StartsNumber(const std::string& e, size_t i) {
  return i < e.size() && (IsDigit(e[i]) || (e[i] == '.' && i + 1 < e.size() && IsDigit(e[i + 1])));
}

// The end of the number at i: digits, a fraction, an exponent ("12", "1.5E-3", ".5", "5.", "1e3").
size_t NumberEnd(const std::string& e, size_t i) {
  while (i < e.size() && IsDigit(e[i])) ++i;
  if (i < e.size() && e[i] == '.') ++i;
  while (i < e.size() && IsDigit(e[i])) ++i;
  if (i < e.size() && (e[i] == 'e' || e[i] == 'E')) {
    size_t j = i + 1;
    if (j < e.size() && (e[j] == '+' || e[j] == '-')) ++j;
    if (j < e.size() && IsDigit(e[j])) {
      i = j;
      while (i < e.size() && IsDigit(e[i])) ++i;
    }
  }
  return i;
}

// The expression with each number, and a sign before it where only an operand can follow,
// replaced by a constant's name (_k0, _k1, ...), which no compiling text can contain since the
// parser knows no such name; count is how many. Empty when there is no number, more than most,
// or a number running into a name or a point ("5x", "1.2.3"). A wrong guess here costs only the
// sharing: the compiled shape is compared with the text's own compiled form.
std::string Shape(const std::string& e, int most, int& count) {
  std::string shape;
  count = 0;
  char last = 0;  // the last character other than a space, before a number: '0'
  for (size_t i = 0; i < e.size();) {
    size_t start = i;
    const bool sign = (e[i] == '-' || e[i] == '+') && StartsNumber(e, i + 1) &&
                      (last == 0 || std::strchr("(,?:<>=!&|+-*/^", last) != nullptr);
    if (sign) start = i + 1;
    if (StartsNumber(e, start) &&
        (sign || start == 0 || (!IsNameChar(e[start - 1]) && e[start - 1] != '.'))) {
      const size_t end = NumberEnd(e, start);
      if ((end < e.size() && (IsNameChar(e[end]) || e[end] == '.')) || count == most)
        return "";
      shape += ConstantName(count++);
      last = '0';
      i = end;
      continue;
    }
    if (e[i] != ' ' && e[i] != '\t' && e[i] != '\r' && e[i] != '\n') last = e[i];
    shape += e[i++];
  }
  return count > 0 ? shape : "";
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The parser keeps pointers to x, prev and the constants, so they live beside it and the whole
// block stays at one address for the parser's lifetime (a move hands over the block, never copies
// it).
struct AlarmCondition::Compiled {
  double x = std::numeric_limits<double>::quiet_NaN();
  double prev = std::numeric_limits<double>::quiet_NaN();
  Numbers constants{};
  const int constant_count;
  mu::Parser parser;

  explicit Compiled(int constants_defined = 0) : constant_count(constants_defined) {
    parser.DefineVar("x", &x);
    parser.DefineVar("prev", &prev);
    for (int i = 0; i < constant_count; ++i) parser.DefineVar(ConstantName(i), &constants[i]);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;

  // Compiles the condition text; throws std::invalid_argument when it does not compile.
  void Compile(const std::string& text) {
    try {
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

  // The compiled form of a shape, or null when it does not compile.
  static std::shared_ptr<Compiled> OfShape(const std::string& shape, int count) {
    auto form = std::make_shared<Compiled>(count);
    try {
      form->parser.SetExpr(shape);
      form->parser.Eval();
    } catch (const mu::Parser::exception_type&) {
      return nullptr;
    }
    return form;
  }

  // What a variable of the byte code is: 0 x, 1 prev, 2 + i constant i, -1 none of these.
  int Role(const double* variable) const {
    if (variable == &x) return 0;
    if (variable == &prev) return 1;
    for (int i = 0; i < constant_count; ++i)
      if (variable == &constants[i]) return 2 + i;
    return -1;
  }

  // True when this shape's byte code is text's, token for token, but for a constant variable
  // wherever text has a number, so that evaluating it with those numbers (filled into constants,
  // in the order of the constants) runs exactly what text runs.
  bool Matches(const Compiled& text, Numbers& numbers) const {
    const mu::ParserByteCode& mine = parser.GetByteCode();
    const mu::ParserByteCode& theirs = text.parser.GetByteCode();
    if (mine.GetSize() != theirs.GetSize() || parser.GetNumResults() != text.parser.GetNumResults())
      return false;
    numbers = {};
    unsigned filled = 0;
    const mu::SToken* s = mine.GetBase();
    const mu::SToken* t = theirs.GetBase();
    for (size_t i = 0; i < mine.GetSize(); ++i, ++s, ++t) {
      const int role = s->Cmd == mu::cmVAR || s->Cmd == mu::cmVARMUL || s->Cmd == mu::cmVARPOW2 ||
                               s->Cmd == mu::cmVARPOW3 || s->Cmd == mu::cmVARPOW4
                           ? Role(s->Val.ptr)
                           : -1;
      if (s->Cmd == mu::cmVAR && role >= 2) {
        const unsigned bit = 1u << (role - 2);
        if (t->Cmd != mu::cmVAL || (filled & bit) != 0) return false;
        numbers[role - 2] = t->Val.data2;
        filled |= bit;
        continue;
      }
      if (s->Cmd != t->Cmd) return false;
      switch (s->Cmd) {
        case mu::cmVAR:
        case mu::cmVARPOW2:
        case mu::cmVARPOW3:
        case mu::cmVARPOW4:
          if (role < 0 || role >= 2 || role != text.Role(t->Val.ptr)) return false;
          break;
        case mu::cmVARMUL:
          if (role < 0 || role >= 2 || role != text.Role(t->Val.ptr) ||
              !SameBits(s->Val.data, t->Val.data) || !SameBits(s->Val.data2, t->Val.data2))
            return false;
          break;
        case mu::cmVAL:
          if (!SameBits(s->Val.data2, t->Val.data2)) return false;
          break;
        case mu::cmFUNC:
        case mu::cmFUNC_BULK:
          if (s->Fun.argc != t->Fun.argc || !(s->Fun.cb == t->Fun.cb)) return false;
          break;
        case mu::cmIF:
        case mu::cmELSE:
          if (s->Oprt.offset != t->Oprt.offset) return false;
          break;
        case mu::cmLE:
        case mu::cmGE:
        case mu::cmNEQ:
        case mu::cmEQ:
        case mu::cmLT:
        case mu::cmGT:
        case mu::cmADD:
        case mu::cmSUB:
        case mu::cmMUL:
        case mu::cmDIV:
        case mu::cmPOW:
        case mu::cmLAND:
        case mu::cmLOR:
        case mu::cmENDIF:
        case mu::cmEND:
          break;
        default:  // assignments, string functions: not shared
          return false;
      }
    }
    return filled == (1u << constant_count) - 1;
  }
};

AlarmCondition::AlarmCondition() = default;

AlarmCondition::AlarmCondition(const std::string& text)
    : text_(text), compiled_(std::make_shared<Compiled>()) {
  compiled_->Compile(text);
}

AlarmCondition::AlarmCondition(const std::string& text, Pool& pool) : text_(text) {
  const auto known = pool.by_text_.find(text);
  if (known != pool.by_text_.end() && (compiled_ = known->second.form.lock())) {
    numbers_ = known->second.numbers;
    return;
  }
  if (!pool.scratch_) pool.scratch_ = std::make_shared<Compiled>();
  pool.scratch_->Compile(text);
  int count = 0;
  const std::string shape = Shape(Expression(text), kMaxNumbers, count);
  if (!shape.empty()) {
    // The first text of a shape keeps a form of its own (most texts have a shape of their own
    // or share it with equal texts); the second compiles the shape, for itself and those after.
    const auto [entry, first] = pool.by_shape_.try_emplace(shape);
    std::shared_ptr<Compiled>& form = entry->second;
    if (!first && !form) form = Compiled::OfShape(shape, count);
    if (form && form->Matches(*pool.scratch_, numbers_)) compiled_ = form;
  }
  if (!compiled_) {
    numbers_ = {};
    compiled_ = std::move(pool.scratch_);
  }
  pool.by_text_[text] = Pool::Shared{compiled_, numbers_};
}

AlarmCondition::AlarmCondition(const AlarmCondition& other) : text_(other.text_) {
  if (other.compiled_) *this = AlarmCondition(other.text_);
}

AlarmCondition& AlarmCondition::operator=(const AlarmCondition& other) {
  if (this != &other) *this = AlarmCondition(other);
  return *this;
}

AlarmCondition::AlarmCondition(AlarmCondition&& other) noexcept = default;
AlarmCondition& AlarmCondition::operator=(AlarmCondition&& other) noexcept = default;
AlarmCondition::~AlarmCondition() = default;

bool AlarmCondition::Check(double value, double previous) const {
  if (!compiled_) return false;
  compiled_->constants = numbers_;  // unused by a form of the text itself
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

AlarmCondition::Pool::Pool() = default;
AlarmCondition::Pool::~Pool() = default;

std::size_t AlarmCondition::Pool::compiled_forms() const {
  std::set<const Compiled*> held;
  for (const auto& [text, shared] : by_text_)
    if (const auto form = shared.form.lock()) held.insert(form.get());
  return held.size();
}

}  // namespace kestro
