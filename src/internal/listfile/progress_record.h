// The progress record: a file beside a local list ("<list>.progress")
// that an update appends to while it works, so that an interruption (a
// kill, a crash, a power cut) loses nothing that already happened.
//
// It holds facts about the folder that the list file does not know yet:
// a file that landed (verified and renamed into place) with its entry, a
// file that was taken out, and the partial files the writer keeps (bodies
// received so far, with what they belong to). Loading the list folds the
// first two in; saving the list absorbs them (the saved list says it
// all) and keeps only the partial files that are still there.
//
// Layout: the magic line, then records of
//   u32 payload length (little-endian), u32 CRC-32 of the payload, payload
// where a payload is one kind byte and its fields (texts as u32 length and
// bytes, sizes as i64 little-endian). A record cut short or damaged (the
// writer was killed mid-append, or a power cut tore the tail) ends the
// record: it and everything after it are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "internal/lists/file_list.h"

namespace tf {

/// What follows a list's name in the name of its progress record.
inline constexpr std::string_view kProgressSuffix = ".progress";

/// "<list>.progress": where the record of the list at `list_path` lives.
std::string ProgressRecordPath(std::string_view list_path);

struct ProgressEntry {
  enum class Kind : char {
    kLanded = 'L',          // `key` now holds `entry`
    kGone = 'G',            // `key` has no file any more
    kPartial = 'P',         // `partial` holds the first bytes of `key`'s body
    kPartialEnded = 'Q',    // `partial` is no longer there (renamed or removed)
    kTemporary = 'T',       // `partial` is a temporary file a save of the list makes
    kSession = 'S',         // a writer began, at `time`
    kDurable = 'D',         // the records before byte `offset` are on stable storage
  };
  Kind kind = Kind::kLanded;
  std::string key;
  FileEntry entry;          // kLanded; kPartial: the listed entry being fetched
  /// kPartial, kPartialEnded, kTemporary: the file's OS path; kLanded: the
  /// partial file the landing put in place ("" when none), ended with it.
  std::string partial;
  std::string validator;    // kPartial: the server's version of the body (If-Range)
  int64_t time = 0;         // kSession: seconds since 1970 (UTC)
  uint64_t offset = 0;      // kDurable
  /// Set by the reader (not stored): whether the record can be believed
  /// (see DecodeProgress). A landing or removal that can't is ignored; a
  /// partial file that can't is only removed.
  bool trusted = true;

  static ProgressEntry Landed(std::string_view key, const FileEntry& entry);
  static ProgressEntry Gone(std::string_view key);
  static ProgressEntry Partial(std::string_view key, const FileEntry& entry, std::string partial,
                               std::string validator);
  static ProgressEntry PartialEnded(std::string partial);
  static ProgressEntry Temporary(std::string path);
  static ProgressEntry Session(int64_t time);
  static ProgressEntry Durable(uint64_t offset);

  friend bool operator==(const ProgressEntry&, const ProgressEntry&) = default;
};

/// The bytes of the magic line a record begins with.
std::string_view ProgressMagic();

/// Appends one record's bytes to `out`.
void EncodeProgressEntry(const ProgressEntry& entry, std::string& out);

struct DecodedProgress {
  /// The sound records in file order, session and durability records
  /// left out.
  std::vector<ProgressEntry> entries;
  /// Bytes of the file that hold whole, sound records (from its start);
  /// a writer carrying on truncates the file here first.
  size_t sound_bytes = 0;
};

/// Reads the records of a record file's content. Content without the
/// magic line gives no records and 0 sound bytes.
///
/// Landings, removals and partial files are written as they happen, but
/// made durable in batches (a kDurable record after each). One not yet
/// covered by a kDurable record is true as long as the machine has not
/// restarted since it was written: a kill can't undo a rename the kernel
/// has done, only a power cut can. So it is kept when its session began
/// after `boot_time` (seconds since 1970, with a margin for clock
/// adjustments), and marked untrusted otherwise.
DecodedProgress DecodeProgress(std::string_view bytes, int64_t boot_time);

/// Reads the record beside `list_path` (trusted as of this boot); none when there is no file (or it
/// can't be read: the list alone is then the state, which at worst means
/// fetching again what already landed).
DecodedProgress ReadProgressRecord(const std::string& list_path);

/// Applies the trusted landings and removals to `list`, in record order.
void FoldProgress(const std::vector<ProgressEntry>& entries, FileList& list);

/// The files the record still names: the latest kPartial or kTemporary of
/// each path with no later kPartialEnded or kLanded from it, in record
/// order.
std::vector<ProgressEntry> LivePartials(const std::vector<ProgressEntry>& entries);

/// Takes out of `list` (keys below `folder`) the partial and temporary
/// files the record beside `list_path` names: they are the tool's own, and
/// never part of a list.
void DropRecordedFiles(FileList& list, const std::string& folder, const std::string& list_path);

/// The partial and temporary files the record beside `list_path` names,
/// as clean OS paths.
std::vector<std::string> RecordedFilePaths(const std::string& list_path);

/// The bytes a partial file (a kPartial record) holds when a fetch of its
/// entry can carry it on: a trusted record with the server's version to
/// ask for, naming a regular file no longer than the listed size (longer
/// is no beginning of that body). Nothing otherwise.
std::optional<int64_t> ResumableSize(const ProgressEntry& partial);

/// The bytes already in the partial files that fetching `keys` as
/// `server` lists them would carry on, each key counted once: what the
/// run need not fetch again.
int64_t ResumableBytes(const std::vector<ProgressEntry>& partials,
                       const std::vector<std::string>& keys, const FileList& server);

/// Appends `entry` to the record of the list at `list_path` (made when
/// missing) in one write, under a session of now.
[[nodiscard]] Status AppendProgressRecord(const std::string& list_path, const ProgressEntry& entry);
[[nodiscard]] Status AppendProgressRecords(const std::string& list_path,
                                           const std::vector<ProgressEntry>& entries);

/// Called by every save of the list at `list_path` before the new list
/// replaces the old one: the new list holds every fact the record held,
/// so the record goes, except for the partial files still named and the
/// save's own temporary file `own_temp`, which are written to a fresh
/// record. Temporary files of earlier saves (a kill left them) are
/// removed. Done before the rename, a crash in between leaves the old
/// list with no record: what landed is fetched again, but no record
/// outlives the list it was made for.
[[nodiscard]] Status AbsorbProgressRecord(const std::string& list_path,
                                          const std::string& own_temp = "");

/// After a save put `temp` in place: the record no longer names it (and
/// goes when it names nothing else). Best effort: a name left over
/// names no file, which the next save drops.
void ForgetTemporary(const std::string& list_path, const std::string& temp);

/// For a file that is written beside the list at `list_path` by other than
/// a save of the list (the stat cache), atomically: names its temporary
/// file `temp` in the record before a file of that name is made, as a save
/// names its own, so that a kill leaves nothing the next run can't find.
[[nodiscard]] Status RecordOwnTemporary(const std::string& list_path, const std::string& temp);

/// After such a write put `temp` in place or removed it: the record no
/// longer names it, by a record appended (nothing else in it is
/// rewritten), and a record left with nothing to tell goes. Best effort.
void EndOwnTemporary(const std::string& list_path, const std::string& temp);

/// Removes the temporary files the record beside `list_path` names (left
/// by a kill: no save of this process may be under way) and ends them in
/// the record the same way. Best effort.
void RemoveLeftoverTemporaries(const std::string& list_path);

}  // namespace tf
