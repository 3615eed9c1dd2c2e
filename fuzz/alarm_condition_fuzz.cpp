// The alarm condition compiler on any text: it compiles or throws std::invalid_argument, and a
// compiled condition evaluates (or throws std::runtime_error) and copies for any value.
#include <kestro/alarm_condition.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<kestro::AlarmCondition> condition;
  try {
    condition = std::make_unique<kestro::AlarmCondition>(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const kestro::AlarmCondition copy = *condition;
  const double values[][2] = {{0, NAN},
                              {55.5, 50},
                              {-1e308, std::numeric_limits<double>::infinity()},
                              {NAN, NAN}};
  for (const auto& v : values) {
    try {
      copy.Check(v[0], v[1]);
      condition->Check(v[0], v[1]);
    } catch (const std::runtime_error&) {
    }
    copy.Print(v[0], 1);
  }
  return 0;
}
