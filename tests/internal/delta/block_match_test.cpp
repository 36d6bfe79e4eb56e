// Finding a new file's blocks in an old copy: whatever changed, the new
// file put together from the old blocks and the fetched ranges is exact,
// and what must be fetched is close to what changed.
#include "internal/delta/block_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "internal/delta/range_plan.h"

#include "byte_strings.h"
namespace tf::delta {
namespace {

using testing::AsBytes;
using testing::RandomBytes;

// Runs a whole delta update in memory and checks both the result and its cost. Update indexes the
// new file, feeds the old one to a matcher, copies the blocks that were found and fills the rest
// from the planned ranges. The tests then compare the rebuilt bytes with the new file and put
// bounds on the bytes fetched or the requests made. The random generators have fixed seeds, so the
// edits are the same in each run.
BlockIndex IndexOf(std::string_view file) {
  BlockIndexBuilder builder(static_cast<int64_t>(file.size()));
  builder.Update(AsBytes(file));
  return builder.Finish({});
}

struct Outcome {
  std::string rebuilt;
  int64_t fetched = 0;
  size_t requests = 0;
};

// What a client does: match the old file (read in uneven pieces), plan the
// requests, and put the new file together from old blocks and "fetched"
// ranges (cut from the new file, as a server would send them).
Outcome Update(const std::string& old_file, const std::string& new_file, bool multipart = true) {
  const BlockIndex index = IndexOf(new_file);
  BlockMatcher matcher(index);
  std::mt19937 pieces(7);
  for (size_t at = 0; at < old_file.size();) {
    // Pieces of 1 to 70000 bytes make blocks straddle two calls or lie many to a call. The last
    // step may carry at past the end, which just ends the loop.
    const size_t piece = 1 + pieces() % 70000;
    matcher.Feed(AsBytes(std::string_view(old_file).substr(at, piece)));
    at += piece;
  }
  const BlockSources sources = matcher.Finish();
  Outcome outcome;
  // The buffer has its full size from the start, so blocks and ranges can be written in any order,
  // each at its own offset.
  outcome.rebuilt.assign(new_file.size(), '\0');
  for (size_t i = 0; i < index.blocks.size(); ++i) {
    // A negative offset marks a block the old copy lacks; its bytes must come from the missing
    // ranges below.
    if (sources.old_offset[i] < 0) continue;
    outcome.rebuilt.replace(i * index.block_size, index.BlockLength(i), old_file,
                            static_cast<size_t>(sources.old_offset[i]), index.BlockLength(i));
  }
  const auto requests = PlanRequests(MissingRanges(index, sources), multipart);
  outcome.requests = requests.size();
  for (const auto& request : requests) {
    for (const ByteRange& range : request) {
      outcome.rebuilt.replace(static_cast<size_t>(range.start), static_cast<size_t>(range.size()),
                              new_file, static_cast<size_t>(range.start), static_cast<size_t>(range.size()));
      // Counts whole ranges as planned, so gaps that were closed to save requests are paid for
      // here too.
      outcome.fetched += range.size();
    }
  }
  return outcome;
}

TEST(BlockMatcher, ChangesOfEveryKindAreRebuiltExactlyFetchingLittleMore) {
  std::mt19937 random(11);
  const std::string old_file = RandomBytes(4 << 20, random);  // 4 MiB
  const int64_t size = static_cast<int64_t>(old_file.size());

  std::string clustered = old_file;
  clustered.replace(1 << 20, 40000, RandomBytes(40000, random));

  std::string scattered = old_file;
  for (int edit = 0; edit < 40; ++edit) {
    // The modulus leaves room for 1000 bytes after the start, so an edit never makes the file
    // longer.
    scattered.replace(static_cast<size_t>(random() % (old_file.size() - 1000)), 1000, RandomBytes(1000, random));
  }

  std::string inserted = old_file;
  // Blocks behind the insertion move by 40000 bytes, which is no multiple of 4096, so they can
  // only be found at old offsets that are not block starts.
  inserted.insert(old_file.size() / 2 + 123, RandomBytes(40000, random));

  std::string deleted = old_file;
  deleted.erase(old_file.size() / 3 + 17, 50000);

  std::string short_tail = old_file.substr(0, old_file.size() - 1000);  // last block short
  std::string grown = old_file + RandomBytes(777, random);

  const struct {
    const char* what;
    const std::string& new_file;
    // An edit can spoil one block in part at each end, hence its length plus two blocks: 40000 +
    // 8192 = 48192 for the clustered one. A deletion brings no new bytes, so only the blocks
    // around the cut count.
    int64_t at_most;  // bytes fetched
  } cases[] = {
      {"clustered", clustered, 40000 + 2 * 4096},
      {"scattered", scattered, 40 * (1000 + 2 * 4096)},
      {"inserted", inserted, 40000 + 2 * 4096},
      {"deleted", deleted, 2 * 4096},
      {"shortened", short_tail, 0},
      {"grown", grown, 777 + 4096},
      {"same", old_file, 0},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Update(old_file, c.new_file);
    EXPECT_TRUE(outcome.rebuilt == c.new_file) << c.what;
    EXPECT_LE(outcome.fetched, c.at_most) << c.what;
    EXPECT_LE(outcome.requests, kMaxRequestsPerFile) << c.what;
  }
  // An unrelated file has nothing to offer.
  const std::string other = RandomBytes(old_file.size(), random);
  const Outcome unrelated = Update(old_file, other);
  EXPECT_TRUE(unrelated.rebuilt == other);
  EXPECT_EQ(unrelated.fetched, size);
}

TEST(BlockMatcher, ManyScatteredEditsStayWithin64SingleRangeRequests) {
  std::mt19937 random(12);
  const std::string old_file = RandomBytes(8 << 20, random);
  std::string new_file = old_file;
  for (int edit = 0; edit < 500; ++edit) {
    // XOR with a non-zero value changes the byte whatever it was. The 500 edits fall on 2048
    // blocks, so there can be far more separate ranges than requests allowed.
    new_file[random() % new_file.size()] ^= 0x5A;
  }
  for (bool multipart : {true, false}) {
    const Outcome outcome = Update(old_file, new_file, multipart);
    EXPECT_TRUE(outcome.rebuilt == new_file) << multipart;
    EXPECT_LE(outcome.requests, kMaxRequestsPerFile) << multipart;
  }
}

TEST(BlockMatcher, RepeatedBlocksAreAllFoundFromOneCopy) {
  std::string old_file(64 * 1024, '\0');
  std::string new_file(256 * 1024, '\0');
  const Outcome outcome = Update(old_file, new_file);
  EXPECT_TRUE(outcome.rebuilt == new_file);
  // Both files are zeros, like the buffer Update starts from, so it is this count that shows all
  // 64 blocks were found in the 16 old ones.
  EXPECT_EQ(outcome.fetched, 0);
}

TEST(BlockMatcher, AnEmptyOrTinyOldFileOffersNothing) {
  std::mt19937 random(13);
  const std::string new_file = RandomBytes(100000, random);
  for (const std::string& old_file : {std::string(), std::string("x"), new_file.substr(0, 4095)}) {
    const Outcome outcome = Update(old_file, new_file);
    EXPECT_TRUE(outcome.rebuilt == new_file);
    // None of these old files holds 4096 bytes, so the 24 full blocks must all be fetched. The
    // bound leaves room only for a match of the short last block.
    EXPECT_GE(outcome.fetched, static_cast<int64_t>(new_file.size()) - 4096);
  }
}

}  // namespace
}  // namespace tf::delta
