/*
 * Holds the CSV builder to literal texts and to a default std::ostream. The table test parses
 * record texts into buffers, builds one archive from them and compares the text, the count of
 * invalid values and what was taken from each buffer. The second test compares the value column
 * with what operator<< prints for chosen edge values and for 2000 random ones.
 */
#include "tessmer/tag_csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using tessmer::TagBuffers;
using Taken = std::vector<std::pair<int, std::size_t>>;

// The texts go through the real record parser, so a case starts from what a publisher would send.
// A buffer holds 10 values: an eleventh text would push out the oldest without an error.
TagBuffers Buffers(const std::vector<std::pair<int, std::vector<std::string>>>& messages) {
  TagBuffers buffers;
  for (const auto& [id, texts] : messages) {
    tessmer::TagBuffer& buffer = buffers.try_emplace(id, 10).first->second;
    for (const std::string& text : texts) buffer.push_back(tessmer::TagSample::FromRecord(kestro::RedisRecord::Parse(text)));
  }
  return buffers;
}

// The taken counts are values, not lines, because they tell how much to drop from the front of a
// buffer. With limit 2 the values nan, 1, inf, 2 give two lines, invalid 2 and taken {1, 4}.
TEST(TagCsvTest, OneArchiveFromTheBuffers) {
  const struct {
    const char* what;
    TagBuffers buffers;
    int limit;
    std::string text;
    int invalid;
    Taken taken;
  } cases[] = {
      {"tag order, value and time stamp columns",
       Buffers({{5, {"23.5,900", "7,903"}}, {3, {"0.1234567,1", "1234567,2", "-4e-07", "-1.5,-1"}}}),
       1000,
       "3,0.123457,1,1\n3,1.23457e+06,1,2\n3,-4e-07,1,0\n3,-1.5,1,18446744073709551615\n"
       "5,23.5,1,900\n5,7,1,903\n",
       0, {{3, 4}, {5, 2}}},
      {"quality: 0 with nt or iv, 1 with other fields",
       Buffers({{1, {"1,1", "1,2,nt", "1,3,iv=1", "1,4,ov", "1,5,unit=kW", "1,6,ov,nt", "1,7,description=x,iv"}}}),
       1000, "1,1,1,1\n1,1,0,2\n1,1,0,3\n1,1,1,4\n1,1,1,5\n1,1,0,6\n1,1,0,7\n", 0, {{1, 7}}},
      {"the limit ends the text inside a buffer",
       Buffers({{1, {"1,1", "2,2", "3,3"}}, {2, {"4,4"}}}), 2, "1,1,1,1\n1,2,1,2\n", 0, {{1, 2}}},
      {"the limit at the end of a buffer takes nothing from the next",
       Buffers({{1, {"1,1", "2,2"}}, {2, {"4,4"}}}), 2, "1,1,1,1\n1,2,1,2\n", 0, {{1, 2}}},
      {"invalid values are taken without a line",
       Buffers({{1, {"nan,1", "1,2", "inf,3", "2,4"}}, {2, {"3,5"}}}), 2, "1,1,1,2\n1,2,1,4\n", 2,
       {{1, 4}}},
      {"an invalid value after the last line stays",
       Buffers({{1, {"1,1", "nan,2"}}}), 1, "1,1,1,1\n", 0, {{1, 1}}},
      {"invalid values between buffers are taken on the way",
       Buffers({{1, {"1,1"}}, {2, {"nan,2", "-inf,3"}}, {3, {"2,4"}}}), 2, "1,1,1,1\n3,2,1,4\n", 2,
       {{1, 1}, {2, 2}, {3, 1}}},
      {"only invalid values: an empty text that empties the buffers",
       Buffers({{1, {"nan,1", "-inf,2"}}}), 5, "", 2, {{1, 2}}},
      {"empty buffers give up nothing", Buffers({{1, {}}, {2, {"1,1"}}, {3, {}}}), 5, "2,1,1,1\n", 0,
       {{2, 1}}},
      {"no buffers", Buffers({}), 5, "", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tessmer::TagCsv csv = tessmer::BuildTagCsv(c.buffers, c.limit);
    EXPECT_EQ(csv.text, c.text);
    EXPECT_EQ(csv.invalid, c.invalid);
    EXPECT_EQ(csv.taken, c.taken);
  }
}

TEST(TagCsvTest, ValueColumnIsWhatAStreamWritesByDefault) {
  std::mt19937_64 random(7);
  // These sit where the notation changes: 100000 stays plain, while 999999.5 rounds up to a
  // seventh digit and becomes 1e+06.
  std::vector<double> values = {0.0, -0.0, 0.1, 100000, 999999.5, 1e-5, 123456789, 1e300,
                                -1e-300, 5e-324, std::numeric_limits<double>::max()};
  for (int i = 0; i < 2000; ++i) {
    const double mantissa = std::uniform_real_distribution<double>(-10, 10)(random);
    // The factor 2^-80 to 2^80 spreads the values over some 48 decimal orders, so both plain and
    // exponent notation occur.
    values.push_back(std::ldexp(mantissa, std::uniform_int_distribution<int>(-80, 80)(random)));
  }
  for (const double value : values) {
    tessmer::TagSample sample;
    sample.value = value;
    std::string line;
    tessmer::AppendTagCsvLine(line, 1, sample);
    std::ostringstream stream;
    stream << "1," << value << ",1,0\n";
    // ASSERT ends the test at the first difference instead of reporting thousands.
    ASSERT_EQ(line, stream.str());
  }
}

}  // namespace
