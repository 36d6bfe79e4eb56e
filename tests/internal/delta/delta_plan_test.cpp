// From an index and an old copy on disk to the exact new file: the plan
// refuses indexes it can't trust for the listed file, and the assembly
// takes fetched ranges and old blocks in order.
#include "internal/delta/delta_plan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "internal/delta/block_sums.h"
#include "internal/delta/delta_assembly.h"
#include "internal/delta/range_plan.h"
#include "byte_strings.h"
#include "test_support.h"

namespace tf::delta {
namespace {

using testing::AsBytes;
using testing::RandomBytes;

using testing::TempDir;

class DeltaPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(21);
    old_ = RandomBytes(3 << 20, random);
    new_ = old_;
    new_.insert(1 << 20, RandomBytes(30000, random));
    new_.replace(2 << 20, 5000, RandomBytes(5000, random));
    old_path_ = dir_ / "old.bin";
    testing::WriteFile(old_path_, old_);
    Publish(new_);
  }

  // The list entry and index of `content` as the new version.
  void Publish(const std::string& content) {
    new_ = content;
    testing::WriteFile(dir_ / "new.bin", new_);
    auto hash = FastFileMD5(dir_ / "new.bin");
    ASSERT_TRUE(hash);
    entry_ = {*hash, static_cast<int64_t>(new_.size())};
    BlockIndexBuilder builder(entry_.Size);
    builder.Update(AsBytes(new_));
    body_ = EncodeBlockIndex(builder.Finish(*DigestBytes(*hash)));
  }

  Result<DeltaPlan> Plan(std::string_view body, const FileEntry& entry) {
    return PlanDelta(body, entry, ProbeTarget{old_path_});
  }

  TempDir dir_;
  std::string old_, new_, old_path_, body_;
  FileEntry entry_;
};

TEST_F(DeltaPlanTest, FetchedRangesAndOldBlocksMakeTheExactNewFile) {
  const auto plan = Plan(body_, entry_);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_GE(plan->reused, static_cast<int64_t>(new_.size()) - 30000 - 5000 - 3 * 4096);

  const auto old_file = platform::RandomAccessFile::Open(old_path_);
  ASSERT_TRUE(old_file);
  std::string rebuilt;
  DeltaAssembler assembler(*plan, *old_file, [&](std::span<const std::byte> bytes) -> Status {
    rebuilt.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  });
  for (const auto& request : PlanRequests(MissingRanges(plan->index, plan->sources), true)) {
    for (const ByteRange& range : request) {
      // In two pieces, as a body arrives.
      const int64_t half = range.start + range.size() / 2;
      ASSERT_TRUE(assembler.Fetched(range.start, AsBytes(std::string_view(new_).substr(range.start, half - range.start))));
      ASSERT_TRUE(assembler.Fetched(half, AsBytes(std::string_view(new_).substr(half, range.end - half))));
    }
  }
  ASSERT_TRUE(assembler.Finish());
  EXPECT_TRUE(rebuilt == new_);
}

// Blocks the old copy holds in another order, one of them twice, and a
// short last block: each run of blocks that follow one another in the old
// copy is copied from where it lies, and nothing is fetched.
TEST_F(DeltaPlanTest, BlocksOfTheOldCopyInAnotherOrderMakeTheExactNewFile) {
  const std::string_view old(old_);
  Publish(std::string(old.substr(2 << 20)) + std::string(old.substr(4096, 3 << 20)) +
          std::string(old.substr(1 << 20, 8192 + 1000)));
  const auto plan = Plan(body_, entry_);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->reused, static_cast<int64_t>(new_.size()));
  const auto old_file = platform::RandomAccessFile::Open(old_path_);
  ASSERT_TRUE(old_file);
  std::string rebuilt;
  DeltaAssembler assembler(*plan, *old_file, [&](std::span<const std::byte> bytes) -> Status {
    rebuilt.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  });
  ASSERT_TRUE(assembler.Finish());
  EXPECT_TRUE(rebuilt == new_);
}

TEST_F(DeltaPlanTest, AnAnswerThatLeavesOutARangeFails) {
  const auto plan = Plan(body_, entry_);
  ASSERT_TRUE(plan);
  const auto old_file = platform::RandomAccessFile::Open(old_path_);
  ASSERT_TRUE(old_file);
  DeltaAssembler assembler(*plan, *old_file, [](std::span<const std::byte>) -> Status { return {}; });
  const auto missing = MissingRanges(plan->index, plan->sources);
  ASSERT_FALSE(missing.empty());
  const auto finished = assembler.Finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().code, ErrorCode::kCorrupt);
}

TEST_F(DeltaPlanTest, IndexesThatCanNotServeTheListedFileAreRefused) {
  FileEntry other_version = entry_;
  other_version.Hash = "00000000000000000000000000000000";
  FileEntry other_size = entry_;
  other_size.Size += 1;
  const struct {
    const char* what;
    std::string body;
    FileEntry entry;
    ErrorCode code;
  } cases[] = {
      {"larger than 1% + 64 KiB", body_ + std::string(entry_.Size / 100 + 65536, '\0'), entry_,
       ErrorCode::kRefused},
      {"malformed", body_.substr(0, body_.size() - 3), entry_, ErrorCode::kCorrupt},
      {"another digest", body_, other_version, ErrorCode::kCorrupt},
      {"another size", body_, other_size, ErrorCode::kCorrupt},
  };
  for (const auto& c : cases) {
    const auto plan = Plan(c.body, c.entry);
    ASSERT_FALSE(plan) << c.what;
    EXPECT_EQ(plan.error().code, c.code) << c.what;
  }
  testing::WriteFile(old_path_, "");
  std::remove(old_path_.c_str());
  const auto no_old_copy = Plan(body_, entry_);
  ASSERT_FALSE(no_old_copy);
  EXPECT_TRUE(no_old_copy.error().IsNotFound());
}

}  // namespace
}  // namespace tf::delta
