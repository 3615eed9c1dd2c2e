/*
 * Formats buffered samples as CSV text without changing the buffers, and reports how many samples
 * it took per tag so the caller can drop exactly those.
 */
#include "tessmer/tag_csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace tessmer {

void AppendTagCsvLine(std::string& out, int id, const TagSample& sample) {
  // A line needs at most 49 bytes (id 11, value 13, flag 1, time stamp 20, four separators), so
  // the unchecked writes fit.
  char line[96];
  char* const end = line + sizeof line;
  char* p = std::to_chars(line, end, id).ptr;
  *p++ = ',';
  p = std::to_chars(p, end, sample.value, std::chars_format::general, 6).ptr;
  *p++ = ',';
  *p++ = sample.Good() ? '1' : '0';
  *p++ = ',';
  p = std::to_chars(p, end, static_cast<uint64_t>(sample.timestamp)).ptr;
  *p++ = '\n';
  out.append(line, p);
}

TagCsv BuildTagCsv(const TagBuffers& buffers, int value_limit) {
  TagCsv csv;
  std::size_t buffered = 0;
  for (const auto& entry : buffers) buffered += entry.second.size();
  // A negative limit is raised to 0 first, as it would convert to a huge size.
  csv.text.reserve(std::min(buffered, static_cast<std::size_t>(std::max(value_limit, 0))) * 32);
  int written = 0;
  for (const auto& [id, buffer] : buffers) {
    if (written >= value_limit) break;
    std::size_t n = 0;
    // Non-finite samples advance n but not written: with value_limit 2, the values 1, nan, 2, 3
    // end at n = 3.
    for (; n < buffer.size() && written < value_limit; ++n) {
      const TagSample& sample = buffer[n];
      if (std::isfinite(sample.value)) {
        AppendTagCsvLine(csv.text, id, sample);
        ++written;
      } else {
        ++csv.invalid;
      }
    }
    if (n > 0) csv.taken.emplace_back(id, n);
  }
  return csv;
}

}  // namespace tessmer
