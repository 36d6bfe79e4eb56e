#include "line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tf {
namespace {

using Stop = LineReader::Stop;

/// Serves the chunks one after the other, never more than asked for; a
/// read past the last chunk fails when `fail_at_end`, else reports the end.
ByteSource Chunks(std::vector<std::string> chunks, bool fail_at_end = false) {
  auto state = std::make_shared<std::pair<std::vector<std::string>, size_t>>(std::move(chunks), 0);
  return [state, fail_at_end](char* into, size_t size) -> std::ptrdiff_t {
    auto& [pending, index] = *state;
    while (index < pending.size() && pending[index].empty()) ++index;
    if (index == pending.size()) return fail_at_end ? -1 : 0;
    std::string& chunk = pending[index];
    const size_t n = std::min(size, chunk.size());
    chunk.copy(into, n);
    chunk.erase(0, n);
    return static_cast<std::ptrdiff_t>(n);
  };
}

struct ReadAll {
  std::vector<std::string> lines;
  Stop stop;
};

ReadAll ReadEverything(ByteSource source, size_t buffer_size) {
  LineReader reader(std::move(source), buffer_size);
  ReadAll result;
  while (auto line = reader.Next()) result.lines.emplace_back(*line);
  result.stop = reader.stop();
  EXPECT_FALSE(reader.Next().has_value()) << "a stopped reader stays stopped";
  return result;
}

struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
  Stop stop = Stop::kEndOfInput;
  bool fail_at_end = false;

  // Named, not dumped byte by byte, where gtest shows the parameter.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// A buffer of 8 bytes reads lines of at most 7 bytes before the line feed.
constexpr size_t kSmallBuffer = 8;

class LineReaderTable : public ::testing::TestWithParam<Case> {};

TEST_P(LineReaderTable, CutsLinesAsTheProtocolSays) {
  const Case& c = GetParam();
  const ReadAll got = ReadEverything(Chunks(c.chunks, c.fail_at_end), kSmallBuffer);
  EXPECT_EQ(got.lines, c.lines);
  EXPECT_EQ(got.stop, c.stop);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineReaderTable,
    ::testing::Values(
        Case{"two_lines", {"a\nb\n"}, {"a", "b"}},
        Case{"nothing_at_all", {}, {}},
        Case{"empty_lines", {"\n\n"}, {"", ""}},
        Case{"one_carriage_return_dropped", {"quit\r\n"}, {"quit"}},
        Case{"only_the_last_carriage_return_dropped", {"quit\r\r\n"}, {"quit\r"}},
        Case{"inner_carriage_return_kept", {"a\rb\n"}, {"a\rb"}},
        Case{"lone_carriage_return_line", {"\r\n"}, {""}},
        Case{"final_line_without_line_feed", {"ab\ncd"}, {"ab", "cd"}},
        Case{"final_line_drops_carriage_return", {"quit\r"}, {"quit"}},
        Case{"line_split_over_reads", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
        Case{"line_feed_in_its_own_read", {"abc", "\n", "\n"}, {"abc", ""}},
        Case{"more_lines_than_the_buffer_holds", {"a\nb\nc\nd\ne\nf\n"}, {"a", "b", "c", "d", "e", "f"}},
        Case{"longest_line", {"1234567\n"}, {"1234567"}},
        Case{"longest_line_in_pieces", {"12", "345", "67", "\nx\n"}, {"1234567", "x"}},
        Case{"one_byte_too_long", {"12345678\n", "after\n"}, {}, Stop::kTooLong},
        Case{"carriage_return_counts_toward_length", {"1234567\r\n"}, {}, Stop::kTooLong},
        Case{"longest_final_line", {"1234567"}, {"1234567"}},
        Case{"final_line_one_byte_too_long", {"12345678"}, {}, Stop::kTooLong},
        Case{"longest_line_after_a_short_one", {"ab\n1234", "567\nz\n"}, {"ab", "1234567", "z"}},
        Case{"too_long_after_a_short_one", {"ab\n1234", "5678\nz\n"}, {"ab"}, Stop::kTooLong},
        Case{"read_failure_after_lines", {"a\nb\n"}, {"a", "b"}, Stop::kReadFailed, true},
        Case{"read_failure_drops_unfinished_line", {"a\nbc"}, {"a"}, Stop::kReadFailed, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineReader, ReadsTheLongestLineOfTheRealBufferFromAPipe) {
  // One line of 64 MiB - 1 bytes, then one of 64 MiB that must stop it.
  int ends[2];
  ASSERT_TRUE(testing::MakePipe(ends));
  std::thread writer([fd = ends[1]] {
    std::string input(kLineBufferSize - 1, 'x');
    input += "\nshort\n";
    input += std::string(kLineBufferSize, 'y');
    input += "\nnever\n";
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  {
    LineReader reader(ReadFromFd(ends[0]), kLineBufferSize);
    auto first = reader.Next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), kLineBufferSize - 1);
    EXPECT_EQ(first->find_first_not_of('x'), std::string_view::npos);
    EXPECT_EQ(reader.Next(), std::optional<std::string_view>("short"));
    EXPECT_FALSE(reader.Next().has_value());
    EXPECT_EQ(reader.stop(), Stop::kTooLong);
  }
  // What the reader left unread fits in the pipe, so the writer is done.
  writer.join();
  ::close(ends[0]);
}

TEST(LineReader, ReadFromFdReportsTheEndAndFailures) {
  int ends[2];
  ASSERT_TRUE(testing::MakePipe(ends));
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  ::close(ends[1]);
  ByteSource source = ReadFromFd(ends[0]);
  char byte = 0;
  EXPECT_EQ(source(&byte, 1), 1);
  EXPECT_EQ(source(&byte, 1), 0);
  ::close(ends[0]);
  EXPECT_LT(source(&byte, 1), 0);  // a closed descriptor fails
}

}  // namespace
}  // namespace tf
