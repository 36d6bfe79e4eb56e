/*
 * Ties the command-line options to the Settings members that hold their values. Each row gives the
 * long name, the one-letter form, the help text and a pointer to member, so the table holds no
 * value itself and the same rows fit whichever Settings object they are applied to. Short letters
 * differ by case alone in several pairs, such as 'e' for recheck and 'E' for expires, or 'r' for
 * runonexit and 'R' for release, so a new row needs a letter unused in its exact case. The array
 * length is written out and must grow with the rows: one initializer too many does not compile.
 */
#include "settings_table.h"

#include <array>

namespace tf {
namespace {

// The names are part of the command line that scripts and the launcher
// use; "ignoreunkown" keeps its spelling for that reason.
constexpr std::array<OptionSpec, 27> kOptions = {{
    {"command", 'c', "available commands: cmp, bld, upd, rep, shw", &Settings::command},
    {"baseurl", 'u', "base url for downloads", &Settings::baseurl},
    {"filea", 'a', "compare list file A (local path or http(s) url)", &Settings::filea},
    {"fileb", 'b', "compare list file B (local path or http(s) url)", &Settings::fileb},
    {"outfile", 'o', "output file", &Settings::outfile},
    {"folder", 'f', "folder to run on", &Settings::folder},
    {"gonefolder", 'g', "folder to move deleted files to", &Settings::gonefolder},
    {"workers", 'w', "number of http workers for downloads", &Settings::workers},
    {"dry-run", 'd', "dont modify files, print actions instead", &Settings::dry_run},
    {"interactive", 'i', "run interactive, use std:in/out to communicate",
     &Settings::interactive},
    {"logging", 'l', "enable logfile when running interactive", &Settings::logging},
    {"ignoreunkown", 'n', "do not check for files locally that are not in the hashlist",
     &Settings::ignoreunkown},
    {"runonexit", 'r', "spawn a new process with this binary on exit", &Settings::runonexit},
    {"waitforpid", 'p',
     "check if process with pid exists and wait for it to exit (windows only)",
     &Settings::waitforpid},
    {"signkey", 'k', "private key (PEM) to sign the written list with", &Settings::signkey},
    {"verifykey", 'v', "public key (PEM) that server lists must be signed with",
     &Settings::verifykey},
    {"recheck", 'e', "check the files on disk against the local list before updating",
     &Settings::recheck},
    {"retries", 't', "times to retry a transfer that failed transiently", &Settings::retries},
    {"stall", 's', "seconds without data before a transfer counts as stalled, 0 = never",
     &Settings::stall},
    {"blocks", 'B', "write block indexes beside the list for delta updates", &Settings::blocks},
    {"progress", 'P', "show progress on standard error (on when it is a terminal)",
     &Settings::progress},
    {"quiet", 'q', "log errors only", &Settings::quiet},
    {"json-log", 'J', "write console log records as JSON lines", &Settings::json_log},
    {"version", 'V', "print the version and exit", &Settings::version},
    {"exclude", 'x', "patterns of keys to leave out of a built list, separated by |",
     &Settings::exclude},
    {"expires", 'E', "days a signed list stays valid, 0 = no expiry", &Settings::expires},
    {"release", 'R', "name of the release channel a signed list belongs to", &Settings::release},
}};

}  // namespace

// The span views the constexpr array without copying it. That array has static storage, so callers
// may keep the span for the life of the process, and its order is the order of the rows above.
std::span<const OptionSpec> SettingsOptions() { return kOptions; }

}  // namespace tf
