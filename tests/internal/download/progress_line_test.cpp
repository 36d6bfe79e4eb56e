/*
 * Pins the exact text of a progress line and of its rate, including what a division by zero
 * prints: NaN or +Inf.
 */
#include "internal/download/progress_line.h"

#include <gtest/gtest.h>

#include <limits>

namespace tf {
namespace {

TEST(ProgressLineTest, RateHasSixDecimalsAndNamesDivisionByZero) {
  EXPECT_EQ(ProgressLine(3, 3, 52428.8), "[%]3/3/52428.800000\n");
  EXPECT_EQ(ProgressLine(0, 2, 0.0 / std::numeric_limits<double>::infinity()), "[%]0/2/0.000000\n");
  const double zero = 0.0;
  EXPECT_EQ(FormatRate(0.0 / zero), "NaN");
  EXPECT_EQ(FormatRate(5.0 / zero), "+Inf");
}

}  // namespace
}  // namespace tf
