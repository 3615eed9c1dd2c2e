// Reads one value from the start of a text file, as formatted stream extraction reads it (leading
// white space skipped; what follows the value is ignored). skelmo reads its device identifier
// with GetFileContents<int>.
//
// Throws std::runtime_error "Could not load file: <path>" when the file cannot be opened, and
// "Could not read device identifier from file: <path>" when it does not begin with a value of the
// type (an empty file, a word, a number out of range), so no made-up value is ever returned.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

template <typename T>
T GetFileContents(const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) throw std::runtime_error("Could not load file: " + path);
  T value{};
  if (!(file >> value)) throw std::runtime_error("Could not read device identifier from file: " + path);
  return value;
}
