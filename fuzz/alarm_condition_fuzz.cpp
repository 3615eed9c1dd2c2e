// The alarm condition compiler on any text: it compiles or throws std::invalid_argument, and a
// compiled condition evaluates (or throws std::runtime_error) and copies for any value. Through a
// pool, after a text of the same shape (each digit raised by one), it compiles too and holds
// exactly when the text compiled on its own holds.
#include <kestro/alarm_condition.h>

#include "fuzz/check.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The result of a check, or 2 when it throws.
int Holds(const kestro::AlarmCondition& condition, double x, double prev) {
  try {
    return condition.Check(x, prev) ? 1 : 0;
  } catch (const std::runtime_error&) {
    return 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<kestro::AlarmCondition> condition;
  try {
    condition = std::make_unique<kestro::AlarmCondition>(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const kestro::AlarmCondition copy = *condition;
  kestro::AlarmCondition::Pool pool;
  std::string sibling = text;
  for (char& c : sibling)
    if (c >= '0' && c <= '8') ++c;
  try {
    const kestro::AlarmCondition first(sibling, pool);
  } catch (const std::invalid_argument&) {
  }
  const kestro::AlarmCondition pooled(text, pool);
  const double values[][2] = {{0, NAN},
                              {55.5, 50},
                              {-1e308, std::numeric_limits<double>::infinity()},
                              {-0.0, 3},
                              {NAN, NAN}};
  for (const auto& v : values) {
    const int holds = Holds(*condition, v[0], v[1]);
    FUZZ_CHECK(Holds(copy, v[0], v[1]) == holds);
    FUZZ_CHECK(Holds(pooled, v[0], v[1]) == holds);
    copy.Print(v[0], 1);
  }
  return 0;
}
