#include "update_record.h"

#include <gtest/gtest.h>

namespace tf {
namespace {

const FileEntry kOld{"0123456789abcdef0123456789abcdef", 10};
const FileEntry kNew{"fedcba9876543210fedcba9876543210", 20};
const FileEntry kOther{"00000000000000000000000000000000", 30};

struct StoredListCase {
  std::string name;
  FileList local;
  FileList server;
  std::vector<std::string> failed;
  FileList stored;

  // Named, not dumped byte by byte, where gtest shows the parameter.
  friend void PrintTo(const StoredListCase& c, std::ostream* os) { *os << c.name; }
};

class ListAfterUpdateTest : public ::testing::TestWithParam<StoredListCase> {};

TEST_P(ListAfterUpdateTest, StoresOnlyWhatArrived) {
  const StoredListCase& c = GetParam();
  EXPECT_EQ(ListAfterUpdate(c.local, c.server, c.failed), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListAfterUpdateTest,
    ::testing::Values(
        StoredListCase{"NothingFailedStoresTheServerList",
                    {{"a", kOld}, {"gone", kOld}},
                    {{"a", kNew}, {"b", kNew}},
                    {},
                    {{"a", kNew}, {"b", kNew}}},
        StoredListCase{"FailedChangedKeyKeepsItsLocalEntry",
                    {{"a", kOld}, {"c", kOld}},
                    {{"a", kNew}, {"c", kOther}},
                    {"a"},
                    {{"a", kOld}, {"c", kOther}}},
        StoredListCase{"FailedNewKeyIsLeftOut",
                    {{"a", kOld}},
                    {{"a", kOld}, {"b", kNew}},
                    {"b"},
                    {{"a", kOld}}},
        StoredListCase{"KeyFailedTwiceCountsOnce",
                    {},
                    {{"b", kNew}, {"c", kNew}},
                    {"b", "b"},
                    {{"c", kNew}}},
        // A local entry without a digest is both changed and new; it stays
        // as it was, so the next run asks for it again.
        StoredListCase{"FailedKeyWithEmptyLocalHashKeepsIt",
                    {{"a", FileEntry{"", 0}}},
                    {{"a", kNew}},
                    {"a"},
                    {{"a", FileEntry{"", 0}}}},
        StoredListCase{"EverythingFailedKeepsTheLocalStateOfThoseKeys",
                    {{"a", kOld}, {"gone", kOld}},
                    {{"a", kNew}, {"b", kNew}},
                    {"a", "b"},
                    {{"a", kOld}}},
        StoredListCase{"EmptyServerListStoresEmptyList", {{"a", kOld}}, {}, {}, {}}),
    [](const auto& info) { return info.param.name; });

// A run over chosen keys records, on top of the local list, the server
// entry of each key that arrived and nothing for one that failed.
TEST(RecordDownloadsTest, OnTheLocalListRecordsOnlyWhatArrived) {
  const FileList local{{"a", kOld}, {"b", kOld}, {"untouched", kOld}};
  const FileList server{{"a", kNew}, {"b", kNew}, {"c", kNew}, {"d", kNew}, {"untouched", kNew}};
  const FileList recorded =
      RecordDownloads(local, local, server, {"a", "b", "c", "d"}, {"b", "d"});
  EXPECT_EQ(recorded, (FileList{{"a", kNew}, {"b", kOld}, {"c", kNew}, {"untouched", kOld}}));
}

}  // namespace
}  // namespace tf
