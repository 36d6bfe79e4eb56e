#include "internal/tree/list_compare.h"

#include <gtest/gtest.h>

#include "tree_test_util.h"

namespace tf {
namespace {

using tf::testing::Sorted;

constexpr const char* kH1 = "900150983cd24fb0d6963f7d28e17f72";
constexpr const char* kH1Upper = "900150983CD24FB0D6963F7D28E17F72";
constexpr const char* kH2 = "d41d8cd98f00b204e9800998ecf8427e";

struct CompareCase {
  const char* name;
  FileList local;
  FileList server;
  std::vector<std::string> changed;
  std::vector<std::string> added;
  std::vector<std::string> gone;
};

TEST(BidirectionalCompareTest, Table) {
  const CompareCase cases[] = {
      {"equal lists", {{"a", {kH1, 3}}}, {{"a", {kH1, 3}}}, {}, {}, {}},
      {"both empty", {}, {}, {}, {}, {}},
      {"empty local", {}, {{"a", {kH1, 3}}, {"b", {kH2, 1}}}, {}, {"a", "b"}, {}},
      {"empty server", {{"a", {kH1, 3}}, {"b", {kH2, 1}}}, {}, {}, {}, {"a", "b"}},
      {"hash differs", {{"a", {kH2, 3}}}, {{"a", {kH1, 3}}}, {"a"}, {}, {}},
      {"size only", {{"a", {kH1, 3}}}, {{"a", {kH1, 4}}}, {"a"}, {}, {}},
      {"case of hash", {{"a", {kH1Upper, 3}}}, {{"a", {kH1, 3}}}, {"a"}, {}, {}},
      {"server size 0, local has it", {{"a", {kH1, 3}}}, {{"a", {kH1, 0}}}, {}, {}, {"a"}},
      {"server size 0, local lacks it", {}, {{"a", {kH1, 0}}}, {}, {"a"}, {}},
      {"server hash empty, local has it", {{"a", {kH1, 3}}}, {{"a", {"", 3}}}, {}, {}, {"a"}},
      {"server hash empty, local lacks it", {}, {{"a", {"", 3}}}, {}, {"a"}, {}},
      {"local hash empty, server valid", {{"a", {"", 3}}}, {{"a", {kH1, 3}}}, {"a"}, {"a"}, {}},
      {"local hash empty, server size 0", {{"a", {"", 3}}}, {{"a", {kH1, 0}}}, {}, {"a"}, {"a"}},
      {"both hashes empty", {{"a", {"", 3}}}, {{"a", {"", 3}}}, {}, {"a"}, {"a"}},
      {"keys are case-sensitive", {{"A", {kH1, 3}}}, {{"a", {kH1, 3}}}, {}, {"a"}, {"A"}},
  };
  for (const auto& c : cases) {
    const FileList local = c.local;
    const FileList server = c.server;
    const KeyDifferences keys = BidirectionalCompare(local, server);
    EXPECT_EQ(Sorted(keys.changed), Sorted(c.changed)) << c.name;
    EXPECT_EQ(Sorted(keys.added), Sorted(c.added)) << c.name;
    EXPECT_EQ(Sorted(keys.gone), Sorted(c.gone)) << c.name;
    EXPECT_EQ(local, c.local) << c.name;
    EXPECT_EQ(server, c.server) << c.name;
  }
}

}  // namespace
}  // namespace tf
