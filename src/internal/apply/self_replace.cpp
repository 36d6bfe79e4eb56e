#include "internal/apply/self_replace.h"

#include "internal/apply/executable_mode.h"
#include "internal/apply/own_executable.h"
#include "internal/lists/path_keys.h"
#include "log/logger.h"
#include "platform/fs.h"
#include "platform/held_files.h"
#include "platform/path_compare.h"

namespace tf {

bool IsMe(const std::string& path) {
  auto own = OwnExecutablePath();
  if (!own) {
    log::InternalLog().Error("failed to get own filename", {log::Err(own.error())});
    return false;
  }
  // Where the backslash is a separator a doubled one is a doubled
  // separator; on POSIX it is an ordinary byte of a file name, and
  // collapsing it would make the real path compare unequal.
  if constexpr (kNativePathRules == PathRules::kWindows) {
    *own = CollapseDoubledBackslashes(*own);
  }
  return platform::SamePathText(path, *own);
}

Status ReplaceSelf(const std::string& new_path) {
  log::Logger& log = log::InternalLog();
  auto own = OwnExecutablePath();
  if (!own) {
    log.Error("failed to get own filename", {log::Err(own.error())});
    return Fail(std::move(own.error()));
  }
  const std::string& exe = *own;
  log.Info("got own filename", {log::Str("path", exe)});
  const std::string backup = exe + ".old";

  // The program itself, or its backup, as the "new" file would delete the
  // backup or move the program back and forth and call it an update.
  if (platform::SameFile(new_path, exe) || platform::SameFile(new_path, backup) ||
      platform::SamePathText(new_path, exe) || platform::SamePathText(new_path, backup)) {
    log.Error("replacement file is the running executable or its backup",
              {log::Str("from", new_path), log::Str("path", exe)});
    return Fail(ErrorCode::kRefused, "replacement file is the running executable or its backup");
  }

  // A downloaded file is not executable by itself; without the running
  // program's bits the updated program could not be started. A missing
  // new file is left to the move below, which reports it.
  if (auto copied = CopyPermissionBits(exe, new_path); !copied && !copied.error().IsNotFound()) {
    log.Error("failed to give new binary the permissions of the current one",
              {log::Err(copied.error())});
    return copied;
  }

  // Each move waits a moment for a file that another process holds open
  // (an antivirus scan of the new file, a second copy of the program).
  const auto move = [](const std::string& from, const std::string& to) {
    return platform::RetryWhileHeld({from, to}, [&] { return platform::Rename(from, to); });
  };
  (void)platform::Remove(backup);  // usually there is none; the rename decides

  if (auto moved = move(exe, backup); !moved) {
    log.Error("failed to move current binary to backup",
              {log::Err(moved.error()), log::Holders(moved.error())});
    return moved;
  }
  log.Info("moved current binary", {log::Str("to", backup)});

  if (auto installed = move(new_path, exe); !installed) {
    log.Error("failed to move new binary into position, restoring backup",
              {log::Err(installed.error()), log::Str("from", new_path), log::Str("to", exe),
               log::Holders(installed.error())});
    if (auto restored = move(backup, exe); !restored) {
      log.Error("failed to restore backup", {log::Err(restored.error()), log::Holders(restored.error())});
      return restored;
    }
    // The previous program runs on unchanged; the log tells what happened.
    return {};
  }
  log.Info("update done");
  return {};
}

}  // namespace tf
