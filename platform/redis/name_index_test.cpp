// The name index against the map whose entries it indexes: every name found as its own entry
// through the growths and the probing of a thousand names, and no other name found.
#include "name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace {

using Map = std::unordered_map<std::string, int>;
using kestro::redis::NameIndex;

TEST(NameIndex, FindsEachNameAsItsEntryAndNothingElse) {
  Map map;
  NameIndex<Map::value_type> index;
  EXPECT_EQ(index.Find("tag/1"), nullptr);  // empty: no slot to read
  for (int i = 1; i <= 1000; ++i) {
    auto [entry, added] = map.try_emplace("tag/" + std::to_string(i), i);
    ASSERT_TRUE(added);
    index.Add(&*entry);
  }
  map.try_emplace("");  // a name only the map holds
  EXPECT_EQ(index.size(), 1000u);
  for (int i = 1; i <= 1000; ++i) {
    const std::string name = "tag/" + std::to_string(i);
    const Map::value_type* found = index.Find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found, &*map.find(name));
  }
  for (const char* absent : {"", "tag/0", "tag/1001", "tag/10 ", "tag/", "Tag/1"})
    EXPECT_EQ(index.Find(absent), nullptr) << absent;
  EXPECT_EQ(index.Find(std::string_view("tag/1\0", 6)), nullptr);
}

}  // namespace
