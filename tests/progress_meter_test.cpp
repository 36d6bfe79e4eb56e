// The progress meter on every platform, in process: which form the options
// and standard error ask for, and the redrawn line against the console
// log's records on the process's own standard error (captured, standing in
// for the terminal, which only decides the form).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "log/console_sink.h"
#include "progress_meter.h"
#include "test_support.h"

namespace tf {
namespace {

using namespace std::chrono_literals;

// One row of the table below. The rows fill it by position, so the order of the fields matters.
struct FormCase {
  const char* name;
  bool interactive;
  bool quiet;
  // Three states: unset leaves the choice to the terminal, true asks for progress, false turns it
  // off.
  std::optional<bool> progress;
  bool terminal;
  ProgressForm form;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class ChooseProgressFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(ChooseProgressFormTest, FollowsTheOptionsAndTheTerminal) {
  const FormCase& c = GetParam();
  Settings settings;
  settings.interactive = c.interactive;
  settings.quiet = c.quiet;
  settings.progress = c.progress;
  // A width stands for a terminal and nullopt for a pipe or file; 80 is just a plausible width.
  EXPECT_EQ(ChooseProgressForm(settings, c.terminal ? std::optional<int>(80) : std::nullopt),
            c.form);
}

// Quiet and interactive each give kNone even when progress is asked for. Otherwise a terminal
// draws unless told not to, and a pipe stays silent unless asked. The names become test name
// suffixes, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseProgressFormTest,
    ::testing::Values(
        FormCase{"TerminalByItself", false, false, std::nullopt, true, ProgressForm::kRedrawn},
        FormCase{"TerminalAskedFor", false, false, true, true, ProgressForm::kRedrawn},
        FormCase{"TerminalTurnedOff", false, false, false, true, ProgressForm::kNone},
        FormCase{"TerminalQuiet", false, true, std::nullopt, true, ProgressForm::kNone},
        FormCase{"QuietWinsOverAskedFor", false, true, true, false, ProgressForm::kNone},
        FormCase{"PipeByItself", false, false, std::nullopt, false, ProgressForm::kNone},
        FormCase{"PipeAskedFor", false, false, true, false, ProgressForm::kPlain},
        FormCase{"InteractiveHasItsOwn", true, false, true, true, ProgressForm::kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// Waits (boundedly) until the meter has drawn `n` times.
void AwaitDraws(const std::atomic<int>& draws, int n) {
  // At most 400 sleeps of 25 ms, about 10 seconds, so a meter that never draws fails the test and
  // does not hang it.
  for (int i = 0; i < 400 && draws.load() < n; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_GE(draws.load(), n) << "the meter never drew";
}

TEST(ProgressMeterTest, RedrawnLineIsCutWipedBeforeARecordAndGoneAtTheEnd) {
  // Atomic because the test polls it while the meter counts, and declared before the meter so that
  // it outlives the callback's last use.
  std::atomic<int> draws{0};
  ::testing::internal::CaptureStderr();
  {
    // The text is 67 characters long at first ("step 1 " and 60 dots), well over the 40 columns,
    // so every draw has to be cut.
    ProgressMeter meter(ProgressForm::kRedrawn, 40, log::ConsoleStderr(), [&draws] {
      return "step " + std::to_string(++draws) + " " + std::string(60, '.');
    });
    // The count rises before the text is printed. Waiting for the second draw makes sure the first
    // line is out when the record arrives.
    AwaitDraws(draws, 2);
    (void)log::ConsoleStderr().Write("a record\n");
    // For the same reason a count of 4 vouches for three printed lines only, which is the minimum
    // checked below.
    AwaitDraws(draws, 4);
  }
  // Taken after the meter is destroyed, so the bytes include its final wipe.
  const std::string bytes = ::testing::internal::GetCapturedStderr();

  // Every draw starts the line again and fits in 39 columns.
  size_t shown = 0;
  // A wipe is a carriage return followed by blanks, so searching for "step" as well counts real
  // draws only.
  for (size_t at = bytes.find("\rstep "); at != std::string::npos;
       at = bytes.find("\rstep ", at + 1)) {
    ++shown;
    const size_t end = bytes.find_first_of("\r\n", at + 1);
    const std::string drawn = bytes.substr(at + 1, end - at - 1);
    // Trailing blanks are left out, as they may only cover the rest of a longer line. The last
    // other character's index plus one is the visible length.
    EXPECT_LE(drawn.find_last_not_of(' ') + 1, 39u) << drawn;
  }
  EXPECT_GE(shown, 3u) << bytes;

  // The record begins where a wipe left the cursor, and the line comes
  // back after it.
  const size_t record = bytes.find("a record\n");
  ASSERT_NE(record, std::string::npos) << bytes;
  // Keeps record - 2 below from wrapping around.
  ASSERT_GE(record, 2u);
  ASSERT_EQ(bytes[record - 1], '\r') << bytes;
  // Finds the return that began the wipe, skipping the one just before the record. With the wipe
  // at 40 and the record at 81, the blanks are the 39 bytes from 41 to 79, which is 81 - 2 - 40.
  const size_t wipe = bytes.rfind('\r', record - 2);
  ASSERT_NE(wipe, std::string::npos);
  EXPECT_EQ(bytes.substr(wipe + 1, record - 2 - wipe).find_first_not_of(' '), std::string::npos)
      << "blanks alone between the line and the record: " << bytes;
  EXPECT_NE(bytes.find("\rstep ", record), std::string::npos) << "drawn again after the record";

  EXPECT_EQ(testing::Screen(bytes), std::vector<std::string>{"a record"})
      << "nothing of the line stays: " << bytes;
}

TEST(ProgressMeterTest, QuietlyWritesWithTheLineWipedAndNotRedrawnMeanwhile) {
  std::atomic<int> draws{0};
  ::testing::internal::CaptureStderr();
  // Starts at -1 so that the check for 0 also fails if Quietly never runs its callback.
  int draws_during = -1;
  {
    ProgressMeter meter(ProgressForm::kRedrawn, 80, log::ConsoleStderr(), [&draws] {
      ++draws;
      return std::string("working");
    });
    AwaitDraws(draws, 1);
    meter.Quietly([&] {
      // Counted from inside the callback, so draws made before the line was held back don't
      // matter.
      const int before = draws.load();
      std::this_thread::sleep_for(600ms);  // two ticks and more
      draws_during = draws.load() - before;
      (void)log::ConsoleStderr().Write("beside it\n");
    });
  }
  const std::string bytes = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(draws_during, 0) << "the line waits while the other stream is written";
  EXPECT_EQ(testing::Screen(bytes), std::vector<std::string>{"beside it"}) << bytes;
}

}  // namespace
}  // namespace tf
