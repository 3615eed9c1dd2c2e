// The argument vector hiredis takes for a command of binary-safe words, pointing into the words
// (which must outlive it). Used by the command connection and the subscriber connection.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestro {
namespace redis {

struct CommandArgv {
  explicit CommandArgv(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
      pointers.push_back(w.data());
      lengths.push_back(w.size());
    }
  }
  int argc() const { return static_cast<int>(pointers.size()); }
  std::vector<const char*> pointers;
  std::vector<std::size_t> lengths;
};

}  // namespace redis
}  // namespace kestro
