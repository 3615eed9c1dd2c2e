// quavix's alias file: any content gives a map or the JSON reader's exception.
#include "fuzz/input_file.h"
#include "quavix/aliases.h"

#include <boost/property_tree/json_parser/error.hpp>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::InputFile file;
  try {
    ReadAliases(file.Write(data, size));
  } catch (const boost::property_tree::json_parser::json_parser_error&) {
  }
  return 0;
}
