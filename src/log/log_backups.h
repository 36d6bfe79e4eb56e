// Backups of a rotated log file: their names and their clean-up.
//
// The log file "dir/name.ext" rotated at a moment T is renamed to
// "dir/name-T.ext", T in UTC as "2022-03-14T09-20-30.123". A file named
// like that (or like that plus ".gz") in the log's directory is a backup;
// other files are never touched.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "log/time_format.h"

namespace tf::log {

/// The backup name of log file `filename` for a rotation at `time`.
std::string BackupName(const std::string& filename, TimePoint time);

struct Backup {
  std::string path;
  TimePoint time;  // the rotation time in its name
};

/// The backups of `filename` found in its directory, newest first.
std::vector<Backup> ListBackups(const std::string& filename);

struct BackupLimits {
  int max_backups = 0;                 // 0: keep any number
  std::chrono::hours max_age{0};       // 0: keep any age
};

/// Of `backups` (newest first), those to remove: all beyond the
/// `max_backups` newest (a backup and its ".gz" count as one), then of the
/// rest those whose time lies more than `max_age` before `now`.
std::vector<Backup> BackupsToRemove(const std::vector<Backup>& backups, BackupLimits limits,
                                    TimePoint now);

/// Lists the backups of `filename` and removes those beyond the limits.
/// Best effort: a backup that can't be removed stays.
void RemoveOldBackups(const std::string& filename, BackupLimits limits, TimePoint now);

}  // namespace tf::log
