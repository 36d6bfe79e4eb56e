// Splitting the missing ranges of a file into requests.
#include "internal/delta/range_plan.h"

#include <gtest/gtest.h>

namespace tf::delta {
namespace {

// Checks how missing ranges are grouped into requests when both the requests and the ranges in
// each are limited. Covered adds up the bytes a plan asks for, closed gaps included, and Flat
// lines its ranges up in request order to compare them with the input.
int64_t Covered(const std::vector<std::vector<ByteRange>>& requests) {
  int64_t bytes = 0;
  for (const auto& request : requests) {
    for (const ByteRange& range : request) bytes += range.size();
  }
  return bytes;
}

std::vector<ByteRange> Flat(const std::vector<std::vector<ByteRange>>& requests) {
  std::vector<ByteRange> all;
  for (const auto& request : requests) all.insert(all.end(), request.begin(), request.end());
  return all;
}

TEST(PlanRequests, FewRangesAreAskedForAsTheyAre) {
  const std::vector<ByteRange> ranges = {{0, 10}, {100, 200}, {1000, 1001}};
  const auto single = PlanRequests(ranges, false);
  ASSERT_EQ(single.size(), 3u);
  EXPECT_EQ(Flat(single), ranges);
  const auto multi = PlanRequests(ranges, true);
  ASSERT_EQ(multi.size(), 1u);
  EXPECT_EQ(multi[0], ranges);
  EXPECT_TRUE(PlanRequests({}, true).empty());
}

TEST(PlanRequests, TooManyRangesGiveUpTheSmallestGapsFirst) {
  // Gaps of 1, 50, 2 and 100 bytes; three requests may be made.
  const std::vector<ByteRange> ranges = {{0, 10}, {11, 20}, {70, 80}, {82, 90}, {190, 200}};
  // Three requests of one range each leave room for three ranges, so two of the four gaps must
  // close. Those of 1 and 2 bytes go, at a cost of 3 extra bytes.
  const auto requests = PlanRequests(ranges, false, 3, 1);
  EXPECT_EQ(Flat(requests), (std::vector<ByteRange>{{0, 20}, {70, 90}, {190, 200}}));
}

TEST(PlanRequests, NeverMoreThanTheLimitAndEveryMissingByteCovered) {
  std::vector<ByteRange> ranges;
  // Sorted ranges of 10 to 16 bytes, with gaps of 84 to 90 between them.
  for (int64_t i = 0; i < 20000; ++i) ranges.push_back({i * 100, i * 100 + 10 + i % 7});
  for (bool multipart : {true, false}) {
    const auto requests = PlanRequests(ranges, multipart);
    EXPECT_LE(requests.size(), kMaxRequestsPerFile);
    size_t next = 0;
    for (const ByteRange& range : Flat(requests)) {
      // Walks the input along with the plan. A range the plan skipped would fail the start check
      // at a later planned range, or leave next short of the end.
      while (next < ranges.size() && ranges[next].end <= range.end) {
        EXPECT_GE(ranges[next].start, range.start);
        ++next;
      }
    }
    EXPECT_EQ(next, ranges.size()) << multipart;
    for (const auto& request : requests) EXPECT_LE(request.size(), multipart ? kMaxRangesPerRequest : 1u);
  }
  // Several ranges a request cost far fewer extra bytes than one.
  EXPECT_LT(Covered(PlanRequests(ranges, true)), Covered(PlanRequests(ranges, false)));
}

TEST(RangeHeaderValue, NamesInclusiveEnds) {
  EXPECT_EQ(RangeHeaderValue({{0, 10}, {4096, 8192}}), "bytes=0-9,4096-8191");
}

}  // namespace
}  // namespace tf::delta
