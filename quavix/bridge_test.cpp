/*
 * Checks which terminal colour PrintValue gives a value: green for a rise, red for a fall or for
 * no usable comparison, none for no change.
 */
#include "quavix/bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Bridge, PrintValueColoursTheChange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The change is judged on the full numbers, not the printed text: 123456789 to 123456789.5 is
  // green.
  const struct {
    double previous, current;
    const char* text;
  } cases[] = {
      {1, 2, "\33[0;32m2\33[0m"},
      {2, 1, "\33[0;31m1\33[0m"},
      {1.5, 1.5, "\33[0m1.5"},
      {nan, 1, "\33[0;31m1\33[0m"},          // no previous value
      {0, 1, "\33[0;31m1\33[0m"},            // zero is not comparable
      {1, 5e-324, "\33[0;31m4.94066e-324\33[0m"},  // nor a subnormal
      {123456789, 123456789.5, "\33[0;32m1.23457e+08\33[0m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Bridge::PrintValue(c.previous, c.current), c.text) << c.previous << " " << c.current;
}

}  // namespace
