// tessmer's settings file: any content is read, or refused with the property tree's exception
// or, for a number out of its range, std::runtime_error.
#include "fuzz/input_file.h"
#include "tessmer/settings.h"

#include <boost/property_tree/exceptions.hpp>

#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::InputFile file;
  Settings settings;
  try {
    settings.Init(file.Write(data, size));
  } catch (const boost::property_tree::ptree_error&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
