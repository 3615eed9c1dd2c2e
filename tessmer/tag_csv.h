// The CSV text of one tag archive, built from the tag buffers without changing them and without
// any file: the container writes the text and then drops from each buffer what the text took.
// Lines are "id,value,quality,timestamp", buffers in ascending tag order, each from its oldest
// value.
//
// Pure functions; safe on any thread while no other thread changes the buffers.
#pragma once

#include "tessmer/tag_buffers.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tessmer {

struct TagCsv {
  std::string text;
  int invalid = 0;  // values taken without a line: not finite
  // (tag id, how many values from the front of its buffer the text took), in tag order; tags
  // that gave up nothing are not listed.
  std::vector<std::pair<int, std::size_t>> taken;
};

// One line, "5,23.5,1,900\n": the value as a default std::ostream writes a double (6 significant
// digits), quality 0 when the record carried "nt" or "iv", the time stamp as unsigned 64-bit.
void AppendTagCsvLine(std::string& out, int id, const TagSample& sample);

// The next archive file: lines until value_limit of them are written or the buffers are used up.
// Invalid values are taken as they come while lines are still missing, so a pass of only invalid
// values gives an empty text and empties the buffers.
TagCsv BuildTagCsv(const TagBuffers& buffers, int value_limit);

}  // namespace tessmer
