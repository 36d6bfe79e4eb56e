// The Settings: one value per command-line option, created with its
// default before parsing and living for the whole process. The interactive
// settings commands change these same values; every command reads them when
// it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/version.h"
#include "internal/http/retry_policy.h"
#include "key_setting.h"
#include "pattern_setting.h"

namespace tf {

struct Settings {
  std::string command = "bld";
  std::string baseurl;
  std::string filea;
  std::string fileb;
  std::string outfile = "checksums.nfo";
  std::string folder;
  std::string gonefolder;
  int32_t workers = 10;
  bool dry_run = false;
  bool interactive = false;
  bool logging = false;
  bool ignoreunkown = false;
  /// Check the files on disk against the local list before an update.
  bool recheck = false;
  /// `bld` and `rep` publish block indexes beside the list they write.
  bool blocks = false;
  std::string runonexit;
  int32_t waitforpid = 0;
  /// Further attempts for a transfer that failed transiently.
  int32_t retries = 3;
  /// The stall time (http/stall_watch.h), in seconds; 0: never stalled.
  int32_t stall = 60;
  /// Private key that signs the lists `bld` and `rep` write; unset: none.
  KeySetting signkey{ListKey::Kind::kPrivate};
  /// Public key that server lists must be signed with; unset: no check.
  KeySetting verifykey{ListKey::Kind::kPublic};
  /// Days a list signed by `bld` or `rep` stays valid; 0: no expiry.
  int32_t expires = 0;
  /// The release channel a signed list belongs to (publisher) or must
  /// belong to (client); "": none, or on a client whatever the list says.
  std::string release;
  /// Progress line on standard error; unset: shown when it is a terminal.
  std::optional<bool> progress;
  /// The console log writes Error records only (and no progress line).
  bool quiet = false;
  /// Console log records as JSON lines, as the log file writes them.
  bool json_log = false;
  /// Print the version and run nothing else.
  bool version = false;
  /// Keys that `bld` and `rep` leave out of the lists they build.
  PatternSetting exclude;
};

/// How the downloads and list loads of a command retry (negative values
/// count as 0).
inline http::RetryPolicy TransferRetry(const Settings& settings) {
  return http::MakeRetryPolicy(settings.retries, settings.stall);
}

}  // namespace tf
