// The tag buffers as an ordered map: every tag found at its entry whether the ids run without
// gaps (found at their place) or not (binary search), in ascending order whatever the order they
// came in, and an unknown id never taken for a neighbour.
#include "tessmer/tag_buffers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using tessmer::TagBuffers;

std::vector<int> Ids(const TagBuffers& buffers) {
  std::vector<int> ids;
  for (const auto& [id, buffer] : buffers) ids.push_back(id);
  return ids;
}

TEST(TagBuffers, EveryTagIsFoundAndNoOther) {
  struct Case {
    const char* what;
    std::vector<int> added;
    std::vector<int> ascending;
    std::vector<int> unknown;
  };
  const Case cases[] = {
      {"without gaps, in order", {1, 2, 3, 4}, {1, 2, 3, 4}, {0, 5, -1, 2147483647}},
      {"without gaps, out of order", {3, 1, 4, 2}, {1, 2, 3, 4}, {0, 5}},
      {"negative, without gaps", {-2, 0, -1}, {-2, -1, 0}, {-3, 1, -2147483647 - 1}},
      {"one gap", {1, 2, 4, 5}, {1, 2, 4, 5}, {0, 3, 6}},
      {"far apart", {-2147483647 - 1, 0, 2147483647}, {-2147483647 - 1, 0, 2147483647}, {-1, 1}},
      {"one tag", {7}, {7}, {6, 8}},
      {"none", {}, {}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagBuffers buffers;
    for (int id : c.added) {
      EXPECT_TRUE(buffers.try_emplace(id, 3).second);
      buffers.at(id).push_back({static_cast<double>(id), id, 0});
    }
    for (int id : c.added) EXPECT_FALSE(buffers.try_emplace(id, 5).second);  // kept as it was
    EXPECT_EQ(Ids(buffers), c.ascending);
    for (int id : c.added) {
      ASSERT_NE(buffers.find(id), buffers.end());
      EXPECT_EQ(buffers.find(id)->first, id);
      EXPECT_EQ(buffers.at(id).capacity(), 3u);
      EXPECT_EQ(buffers.at(id).back().timestamp, id);
    }
    for (int id : c.unknown) {
      EXPECT_EQ(buffers.find(id), buffers.end());
      EXPECT_THROW(buffers.at(id), std::out_of_range);
    }
  }
}

}  // namespace
