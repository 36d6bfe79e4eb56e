/*
 * Names, finds and prunes the backups of a rotated log file, taking the time of each rotation from
 * the file name alone. Building a name and recognising one share the same split into directory,
 * prefix and extension, so the two must change together. Clean-up lists the directory, picks by
 * count and then by age, and removes the picks.
 */
#include "log/log_backups.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tf::log {
namespace {

namespace fs = std::filesystem;

// File names are UTF-8 throughout the program. std::filesystem takes plain
// char strings in the ANSI code page on Windows, char8_t ones as UTF-8
// everywhere.
fs::path PathFromUtf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromPath(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

constexpr std::string_view kCompressedSuffix = ".gz";

struct NameParts {
  fs::path directory;
  std::string prefix;     // base name without extension, and the hyphen
  std::string extension;  // with its dot, or empty
};

// The last dot starts the extension: "dir/a.b.log" splits into "dir", "a.b-" and ".log".
NameParts SplitLogName(const std::string& filename) {
  const fs::path path = PathFromUtf8(filename);
  return {path.parent_path(), Utf8FromPath(path.stem()) + "-", Utf8FromPath(path.extension())};
}

/// The rotation time in a backup's file name, if it is one.
std::optional<TimePoint> TimeFromName(std::string_view name, const NameParts& parts,
                                      std::string_view extension) {
  // Keeps both cuts below within the name, even if prefix and extension would overlap in it.
  if (name.size() < parts.prefix.size() + extension.size()) return std::nullopt;
  if (!name.starts_with(parts.prefix) || !name.ends_with(extension)) return std::nullopt;
  name.remove_prefix(parts.prefix.size());
  name.remove_suffix(extension.size());
  return ParseBackupTime(name);
}

}  // namespace

std::string BackupName(const std::string& filename, TimePoint time) {
  const NameParts parts = SplitLogName(filename);
  return Utf8FromPath(parts.directory /
                      PathFromUtf8(parts.prefix + FormatBackupTime(time) + parts.extension));
}

std::vector<Backup> ListBackups(const std::string& filename) {
  const NameParts parts = SplitLogName(filename);
  // An empty path can't be listed, so "." stands in for the scan; the returned paths still use the
  // original directory, without a "./" in front.
  const fs::path directory = parts.directory.empty() ? fs::path(".") : parts.directory;
  const std::string compressed_extension = parts.extension + std::string(kCompressedSuffix);

  std::vector<Backup> backups;
  std::error_code ec;
  // A directory that can't be read gives an empty list, and an error midway ends the scan with
  // what was found so far.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    const std::string name = Utf8FromPath(it->path().filename());
    auto time = TimeFromName(name, parts, parts.extension);
    if (!time) time = TimeFromName(name, parts, compressed_extension);
    if (!time) continue;
    backups.push_back({Utf8FromPath(parts.directory / PathFromUtf8(name)), *time});
  }
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.time > b.time; });
  return backups;
}

std::vector<Backup> BackupsToRemove(const std::vector<Backup>& backups, BackupLimits limits,
                                    TimePoint now) {
  std::vector<Backup> remove;
  std::vector<Backup> kept;
  if (limits.max_backups > 0) {
    // Relies on newest first. With max_backups 1 and a.log and a.log.gz of one rotation followed
    // by an older b.log, the set size goes 1, 1, 2, so only b.log is removed.
    std::set<std::string> counted;  // backup paths without ".gz"
    for (const Backup& backup : backups) {
      std::string_view path = backup.path;
      if (path.ends_with(kCompressedSuffix)) path.remove_suffix(kCompressedSuffix.size());
      counted.emplace(path);
      if (counted.size() > static_cast<size_t>(limits.max_backups)) {
        remove.push_back(backup);
      } else {
        kept.push_back(backup);
      }
    }
  } else {
    kept = backups;
  }
  if (limits.max_age.count() > 0) {
    const TimePoint cutoff = now - limits.max_age;
    // Looks only at what the count limit kept, so no backup is picked twice; one exactly max_age
    // old stays.
    for (const Backup& backup : kept) {
      if (backup.time < cutoff) remove.push_back(backup);
    }
  }
  return remove;
}

void RemoveOldBackups(const std::string& filename, BackupLimits limits, TimePoint now) {
  for (const Backup& backup : BackupsToRemove(ListBackups(filename), limits, now)) {
    (void)platform::Remove(backup.path);
  }
}

}  // namespace tf::log
