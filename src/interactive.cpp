#include "interactive.h"

#include <string>
#include <optional>

#include "interactive_commands.h"
#include "interactive_settings_commands.h"
#include "line_reader.h"

namespace tf {
namespace {

using CommandFn = Next (*)(Settings&, std::string_view argument, ReplyWriter&);

struct CommandWord {
  std::string_view word;
  bool needs_argument;
  CommandFn run;
};

// Every command word of the protocol, matched byte for byte. `quit` is not
// among them: it is recognised on the whole line before the split.
constexpr CommandWord kCommands[] = {
    {"filea", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return setText(s.filea, "set filea", a, r); }},
    {"fileb", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return setText(s.fileb, "set fileb", a, r); }},
    {"folder", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return setText(s.folder, "set folder", a, r); }},
    {"baseurl", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return setText(s.baseurl, "set baseurl", a, r); }},
    {"outfile", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return setText(s.outfile, "set outfile", a, r); }},
    {"gonefolder", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return setText(s.gonefolder, "set gonefolder", a, r); }},
    {"workers", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return setCount(&Settings::workers, "workers", s, a, r); }},
    {"retries", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return setCount(&Settings::retries, "retries", s, a, r); }},
    {"stall", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return setCount(&Settings::stall, "stall", s, a, r); }},
    {"verifykey", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return setVerifyKey(s, a, r); }},
    {"release", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return setText(s.release, "set release", a, r); }},
    {"dryrun", false, [](Settings& s, std::string_view, ReplyWriter& r) {
       return toggle(s.dry_run, "set dryrun", r); }},
    {"ignoreunkown", false, [](Settings& s, std::string_view, ReplyWriter& r) {
       return toggle(s.ignoreunkown, "set ignoreunkown", r); }},
    {"recheck", false, [](Settings& s, std::string_view, ReplyWriter& r) {
       return toggle(s.recheck, "set recheck", r); }},
    {"check", false, [](Settings& s, std::string_view, ReplyWriter& r) { return check(s, r); }},
    {"repair", false, [](Settings& s, std::string_view, ReplyWriter& r) { return repair(s, r); }},
    {"checksizes", false, [](Settings& s, std::string_view, ReplyWriter& r) {
       return checksizes(s, r); }},
    {"checkmissing", false, [](Settings& s, std::string_view, ReplyWriter& r) {
       return checkmissing(s, r); }},
    {"update", false, [](Settings& s, std::string_view, ReplyWriter& r) { return update(s, r); }},
    {"updatefiles", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return updatefiles(s, a, r); }},
    {"deletefiles", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return deletefiles(s, a, r); }},
    {"selfupdate", true, [](Settings& s, std::string_view a, ReplyWriter& r) {
       return selfupdate(s, a, r); }},
};

/// Runs one command line (not `quit`); returns whether the mode goes on.
Next runLine(Settings& settings, std::string_view line, ReplyWriter& replies) {
  // The word ends at the first space; the argument is everything after it,
  // further spaces included. A line without a space has no argument.
  const size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  std::optional<std::string_view> argument;
  if (space != std::string_view::npos) argument = line.substr(space + 1);

  for (const CommandWord& command : kCommands) {
    if (command.word != word) continue;
    // A word that needs an argument but stands alone is no valid command.
    if (command.needs_argument && !argument) break;
    return command.run(settings, argument.value_or(std::string_view{}), replies);
  }
  replies.Write("syntax error\n");
  return Next::kContinue;
}

}  // namespace

void runInteractive(Settings& settings, int input_fd, ReplyWriter& replies, QuitQueue& quit) {
  // The greeting goes out before anything is read, so a launcher knows at
  // once that it talks to the right program.
  replies.Write(std::string("P.Y.X V") + kVersion + "\n");

  // End of input, a failing read and a too-long line all end the mode
  // silently; the termination wait that follows keeps the process alive.
  LineReader reader(ReadFromFd(input_fd), kLineBufferSize);
  while (const std::optional<std::string_view> line = reader.Next()) {
    if (*line == "quit") {
      quit.Post(true);
      return;
    }
    if (runLine(settings, *line, replies) == Next::kEndMode) return;
  }
}

}  // namespace tf
