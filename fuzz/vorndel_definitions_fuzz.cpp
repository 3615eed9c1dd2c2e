// vorndel's alarm definitions file: any content loads or is refused with the property tree's
// exception or a condition that does not compile; every loaded condition can be evaluated.
#include "fuzz/input_file.h"
#include "vorndel/alarm.h"

#include <boost/property_tree/exceptions.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::InputFile file;
  AlarmMap alarms;
  try {
    alarms = Alarm::LoadAll(file.Write(data, size));
  } catch (const boost::property_tree::ptree_error&) {
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  }
  for (const auto& group : alarms) {
    for (const Alarm& alarm : group.second) {
      try {
        alarm.checker.Check(85, NAN);
      } catch (const std::runtime_error&) {
      }
    }
  }
  return 0;
}
