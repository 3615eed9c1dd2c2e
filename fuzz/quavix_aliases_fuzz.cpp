// quavix's alias file: any content gives a map, the JSON reader's exception or the refusal of an
// alias whose topic is no topic name.
#include "fuzz/check.h"
#include "fuzz/input_file.h"
#include "quavix/aliases.h"

#include <boost/property_tree/json_parser/error.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::InputFile file;
  try {
    ReadAliases(file.Write(data, size));
  } catch (const boost::property_tree::json_parser::json_parser_error&) {
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(std::string(e.what()).find(", key \"aliases") != std::string::npos);
  }
  return 0;
}
