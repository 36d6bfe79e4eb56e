/*
 * Keeps an append-only log beside a list file of what has happened since the list was saved: files
 * landed or gone, and partial and temporary files still on disk. Entries are encoded as
 * checksummed records behind a magic line, and reading stops at the first record that does not
 * decode. Decoding also marks each entry trusted or not, depending on whether it can be relied on
 * after a restart. Readers then fold trusted facts into a FileList, or reduce the log to the files
 * it still names. Writers either append under a fresh session entry or replace the whole log,
 * which keeps only those named files.
 */
#include "internal/listfile/progress_record.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "internal/lists/path_keys.h"
#include "platform/atomic_file.h"
#include "platform/boot_time.h"
#include "platform/fs.h"
#include "platform/record_file.h"

namespace tf {
namespace {

// These 22 bytes open the log and count in every offset, so the first record starts at byte 22.
// DecodeProgress takes nothing from a file that begins otherwise.
constexpr std::string_view kMagic = "tallyforge progress 1\n";
// A clock set back a little after a restart must not make records of the
// time before it look newer than the restart.
constexpr int64_t kBootMargin = 120;
// A record longer than this is damage, not a record: keys are far shorter.
constexpr uint32_t kMaxPayload = 64u << 20;

// Lowest byte first whatever the machine, as Reader::Unsigned expects: 300 (0x12C) becomes 2C 01
// 00 00.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Goes through uint64_t so that negative values shift cleanly; -1 is stored as eight FF bytes and
// the cast in DecodePayload gives -1 back.
void PutI64(std::string& out, int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

void PutText(std::string& out, std::string_view text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// Reads fields off the front of a payload; any overrun makes it unsound.
struct Reader {
  std::string_view rest;
  // Once false it stays false, so DecodePayload can read all its fields in a row and check once at
  // the end.
  bool sound = true;

  uint64_t Unsigned(int bytes) {
    if (rest.size() < static_cast<size_t>(bytes)) {
      sound = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t{static_cast<unsigned char>(rest[i])} << (8 * i);
    rest.remove_prefix(static_cast<size_t>(bytes));
    return v;
  }
  // The length is compared with what is left before anything is copied, so a damaged length cannot
  // cause a large allocation.
  std::string Text() {
    const uint64_t size = Unsigned(4);
    if (!sound || rest.size() < size) {
      sound = false;
      return {};
    }
    std::string text(rest.substr(0, size));
    rest.remove_prefix(size);
    return text;
  }
};

uint32_t Crc(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Reads the fields in exactly the order in which EncodeProgressEntry writes them; a change to one
// switch needs the same change in the other. An unknown kind fails, and so do bytes left over
// after the last field, even when the checksum matches.
bool DecodePayload(std::string_view payload, ProgressEntry& entry) {
  Reader in{payload};
  const auto kind = static_cast<ProgressEntry::Kind>(in.Unsigned(1));
  entry = ProgressEntry{};
  entry.kind = kind;
  switch (kind) {
    case ProgressEntry::Kind::kLanded:
      entry.key = in.Text();
      entry.entry.Hash = in.Text();
      entry.entry.Size = static_cast<int64_t>(in.Unsigned(8));
      entry.partial = in.Text();
      break;
    case ProgressEntry::Kind::kGone:
      entry.key = in.Text();
      break;
    case ProgressEntry::Kind::kPartial:
      entry.key = in.Text();
      entry.entry.Hash = in.Text();
      entry.entry.Size = static_cast<int64_t>(in.Unsigned(8));
      entry.partial = in.Text();
      entry.validator = in.Text();
      break;
    case ProgressEntry::Kind::kPartialEnded:
    case ProgressEntry::Kind::kTemporary:
      entry.partial = in.Text();
      break;
    case ProgressEntry::Kind::kSession:
      entry.time = static_cast<int64_t>(in.Unsigned(8));
      break;
    case ProgressEntry::Kind::kDurable:
      entry.offset = in.Unsigned(8);
      break;
    default:
      return false;
  }
  return in.sound && in.rest.empty();
}

ProgressEntry Of(ProgressEntry::Kind kind) {
  ProgressEntry entry;
  entry.kind = kind;
  return entry;
}

}  // namespace

// Leaves `partial` empty. LivePartials lets a landing end a partial file only when that field is
// set, so a caller that wants this fills it in.
ProgressEntry ProgressEntry::Landed(std::string_view key, const FileEntry& entry) {
  ProgressEntry e = Of(Kind::kLanded);
  e.key = key;
  e.entry = entry;
  return e;
}

ProgressEntry ProgressEntry::Gone(std::string_view key) {
  ProgressEntry e = Of(Kind::kGone);
  e.key = key;
  return e;
}

// With an empty validator the entry still names the file on disk, but ResumableSize will never
// offer it for resuming.
ProgressEntry ProgressEntry::Partial(std::string_view key, const FileEntry& entry,
                                     std::string partial, std::string validator) {
  ProgressEntry e = Of(Kind::kPartial);
  e.key = key;
  e.entry = entry;
  e.partial = std::move(partial);
  e.validator = std::move(validator);
  return e;
}

ProgressEntry ProgressEntry::PartialEnded(std::string partial) {
  ProgressEntry e = Of(Kind::kPartialEnded);
  e.partial = std::move(partial);
  return e;
}

// The path goes into `partial`, the field that partial downloads use too, so LivePartials tracks
// both kinds in one map and a PartialEnded entry ends either.
ProgressEntry ProgressEntry::Temporary(std::string path) {
  ProgressEntry e = Of(Kind::kTemporary);
  e.partial = std::move(path);
  return e;
}

ProgressEntry ProgressEntry::Session(int64_t time) {
  ProgressEntry e = Of(Kind::kSession);
  e.time = time;
  return e;
}

// The offset counts from the start of the log, magic included. Records ending at or before it are
// trusted whatever session they were written in.
ProgressEntry ProgressEntry::Durable(uint64_t offset) {
  ProgressEntry e = Of(Kind::kDurable);
  e.offset = offset;
  return e;
}

std::string ProgressRecordPath(std::string_view list_path) {
  return std::string(list_path) + std::string(kProgressSuffix);
}

std::string_view ProgressMagic() { return kMagic; }

// Appends one record to `out`: payload length, CRC-32 of the payload, payload. A Gone entry for
// key "a/b" has a payload of 1 + 4 + 3 = 8 bytes and so takes 16 in the log. The `trusted` flag is
// not stored; decoding derives it from the session and durable records around the entry.
void EncodeProgressEntry(const ProgressEntry& entry, std::string& out) {
  std::string payload;
  payload.push_back(static_cast<char>(entry.kind));
  switch (entry.kind) {
    case ProgressEntry::Kind::kLanded:
      PutText(payload, entry.key);
      PutText(payload, entry.entry.Hash.view());
      PutI64(payload, entry.entry.Size);
      PutText(payload, entry.partial);
      break;
    case ProgressEntry::Kind::kGone:
      PutText(payload, entry.key);
      break;
    case ProgressEntry::Kind::kPartial:
      PutText(payload, entry.key);
      PutText(payload, entry.entry.Hash.view());
      PutI64(payload, entry.entry.Size);
      PutText(payload, entry.partial);
      PutText(payload, entry.validator);
      break;
    case ProgressEntry::Kind::kPartialEnded:
    case ProgressEntry::Kind::kTemporary:
      PutText(payload, entry.partial);
      break;
    case ProgressEntry::Kind::kSession:
      PutI64(payload, entry.time);
      break;
    case ProgressEntry::Kind::kDurable:
      PutI64(payload, static_cast<int64_t>(entry.offset));
      break;
  }
  PutU32(out, static_cast<uint32_t>(payload.size()));
  PutU32(out, Crc(payload));
  out.append(payload);
}

// Works in two passes: the first collects records up to the first bad one, the second settles
// trust, which needs the durable records that come later in the log. Session and durable records
// serve only that purpose and are not returned in `entries`.
DecodedProgress DecodeProgress(std::string_view bytes, int64_t boot_time) {
  DecodedProgress decoded;
  if (!bytes.starts_with(kMagic)) return decoded;
  size_t at = kMagic.size();
  decoded.sound_bytes = at;
  std::vector<ProgressEntry> sound;
  std::vector<size_t> ends;  // per record, the byte after it
  for (;;) {
    Reader head{bytes.substr(at)};
    const auto size = static_cast<uint32_t>(head.Unsigned(4));
    const auto crc = static_cast<uint32_t>(head.Unsigned(4));
    // A clean end of the log stops here too, since no header can be read from nothing. After a bad
    // record the search does not go on, because its length cannot be relied on to find the next
    // one.
    if (!head.sound || size > kMaxPayload || head.rest.size() < size) break;
    const std::string_view payload = head.rest.substr(0, size);
    ProgressEntry entry;
    if (Crc(payload) != crc || !DecodePayload(payload, entry)) break;
    sound.push_back(std::move(entry));
    at += 8 + size;
    ends.push_back(at);
    // Moves on only past records that decoded in full, so it marks where AppendProgressRecords may
    // continue the log.
    decoded.sound_bytes = at;
  }
  // Each record's trust: covered by a later kDurable record of any
  // session, or written in a session that began in this boot.
  uint64_t durable_until = 0;
  // The largest offset counts, so a smaller one written later takes no trust away. If the first
  // record takes 16 bytes it ends at 22 + 16 = 38, and a durable offset of 38 covers it while 37
  // does not.
  for (const ProgressEntry& e : sound) {
    if (e.kind == ProgressEntry::Kind::kDurable) durable_until = std::max(durable_until, e.offset);
  }
  bool session_trusted = false;
  for (size_t i = 0; i < sound.size(); ++i) {
    ProgressEntry& e = sound[i];
    if (e.kind == ProgressEntry::Kind::kSession) {
      // Holds for the entries up to the next session record. With a boot time of 1000, a session
      // of 1120 is not trusted and one of 1121 is.
      session_trusted = e.time > boot_time + kBootMargin;
      continue;
    }
    if (e.kind == ProgressEntry::Kind::kDurable) continue;
    e.trusted = ends[i] <= durable_until || session_trusted;
    decoded.entries.push_back(std::move(e));
  }
  return decoded;
}

// An absent, irregular or unreadable record gives the same empty result as one with nothing in it.
// The read limit lies above the size just seen, which leaves room for entries appended in between.
DecodedProgress ReadProgressRecord(const std::string& list_path) {
  const std::string path = ProgressRecordPath(list_path);
  const auto status = platform::Stat(path);
  if (!status || status->type != platform::FileType::kRegular) return {};
  auto bytes = platform::ReadSmallFile(path, static_cast<size_t>(status->size) + 4096);
  if (!bytes) return {};
  return DecodeProgress(*bytes, platform::BootTime());
}

// Applies entries in log order, so the last trusted one for a key decides: landed and then gone
// leaves the key out. An untrusted entry is passed over and the list keeps what it had.
void FoldProgress(const std::vector<ProgressEntry>& entries, FileList& list) {
  for (const ProgressEntry& e : entries) {
    if (!e.trusted) continue;
    if (e.kind == ProgressEntry::Kind::kLanded) {
      list.insert_or_assign(e.key, e.entry);
    } else if (e.kind == ProgressEntry::Kind::kGone) {
      list.erase(e.key);
    }
  }
}

// Gives the last entry naming each partial or temporary file that no later entry ended, in log
// order. Trust is not looked at, since an untrusted entry still names a file that may need
// removing. The result holds copies, so callers may pass a temporary vector.
std::vector<ProgressEntry> LivePartials(const std::vector<ProgressEntry>& entries) {
  std::unordered_map<std::string_view, size_t> latest;  // partial path -> entry index
  for (size_t i = 0; i < entries.size(); ++i) {
    const ProgressEntry& e = entries[i];
    if (e.kind == ProgressEntry::Kind::kPartial || e.kind == ProgressEntry::Kind::kTemporary) {
      // A later entry for the same path replaces the earlier index, and one that follows an end
      // makes the path live again.
      latest[e.partial] = i;
    } else if (e.kind == ProgressEntry::Kind::kPartialEnded ||
               (e.kind == ProgressEntry::Kind::kLanded && !e.partial.empty())) {
      latest.erase(e.partial);
    }
  }
  std::vector<ProgressEntry> live;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ProgressEntry& e = entries[i];
    if (e.kind == ProgressEntry::Kind::kPartial || e.kind == ProgressEntry::Kind::kTemporary) {
      // The index must match as well as the path; otherwise a path recorded twice would be
      // returned twice.
      if (auto it = latest.find(e.partial); it != latest.end() && it->second == i) live.push_back(e);
    }
  }
  return live;
}

namespace {

// Replaces the record of `list_path` by one naming only `kept` (each with
// its trust), or removes it when `kept` is empty.
Status RewriteRecord(const std::string& list_path, const std::vector<ProgressEntry>& kept) {
  // Landings and removals not in `kept` are lost here, so they must be in the saved list, or no
  // longer matter, before this runs.
  const std::string path = ProgressRecordPath(list_path);
  if (kept.empty()) {
    if (auto removed = platform::Remove(path); !removed && !removed.error().IsNotFound()) {
      return removed;
    }
    platform::SyncDirectory(platform::ParentDirectory(path));
    return {};
  }
  // Untrusted entries under a session no boot trusts, the others under one
  // of now.
  std::string bytes(kMagic);
  // Grouping by trust changes the order of entries, which is harmless because callers pass
  // LivePartials results, where each path occurs once.
  for (const bool trusted : {false, true}) {
    EncodeProgressEntry(ProgressEntry::Session(trusted ? platform::WallClockSeconds() : 0), bytes);
    for (const ProgressEntry& p : kept) {
      if (p.trusted == trusted) EncodeProgressEntry(p, bytes);
    }
  }
  TF_TRY_ASSIGN(auto file, platform::AtomicFileWriter::Create(path));
  TF_TRY(file.Write(bytes));
  return file.Commit();
}

// Tells absence from failure: false with `*failure` untouched means there is no record, false with
// an error set means that Stat failed for another reason.
bool RecordExists(const std::string& list_path, Status* failure) {
  const auto status = platform::Stat(ProgressRecordPath(list_path));
  if (!status && !status.error().IsNotFound()) *failure = Fail(status.error());
  return status.has_value();
}

}  // namespace

std::vector<std::string> RecordedFilePaths(const std::string& list_path) {
  std::vector<std::string> paths;
  for (const ProgressEntry& e : LivePartials(ReadProgressRecord(list_path).entries)) {
    paths.push_back(CleanPath(e.partial));
  }
  return paths;
}

// Takes files that the log still names out of `list`, so unfinished downloads and temporaries do
// not count as content. For the folder "/srv/a", "/srv/a/x" has a separator at index 6 and is
// dropped, while "/srv/ab/x" has 'b' there and stays.
void DropRecordedFiles(FileList& list, const std::string& folder, const std::string& list_path) {
  const std::string root = CleanPath(folder);
  for (const std::string& path : RecordedFilePaths(list_path)) {
    // Below the folder itself, not beside it in a folder of a longer name.
    const bool below = path.size() > root.size() && path.starts_with(root) &&
                       (path[root.size()] == '/' || path[root.size()] == PathSeparator());
    if (below) list.erase(ToMapKey(root, path));
  }
}

// Gives the bytes already on disk that a download can continue from. An untrusted entry is refused
// because its file's contents may not have survived a restart.
std::optional<int64_t> ResumableSize(const ProgressEntry& partial) {
  if (partial.kind != ProgressEntry::Kind::kPartial || !partial.trusted ||
      partial.validator.empty()) {
    return std::nullopt;
  }
  const auto status = platform::LinkStat(partial.partial);
  if (!status || status->type != platform::FileType::kRegular) return std::nullopt;
  // A file longer than the listed size cannot be a beginning of it. For a size of 100, 40 and 100
  // bytes are accepted and 101 is not.
  if (status->size > partial.entry.Size) return std::nullopt;
  return status->size;
}

int64_t ResumableBytes(const std::vector<ProgressEntry>& partials,
                       const std::vector<std::string>& keys, const FileList& server) {
  std::unordered_set<std::string_view> counted;
  int64_t bytes = 0;
  for (const std::string& key : keys) {
    // A key that is asked for twice is counted once.
    if (!counted.insert(key).second) continue;
    const auto listed = server.find(key);
    if (listed == server.end()) continue;
    // The first that fits, as a fetch takes it.
    for (const ProgressEntry& p : partials) {
      // The partial must have been started for the very entry the server lists now; bytes of an
      // older version of the file do not count.
      if (p.key != key || !(p.entry == listed->second)) continue;
      if (const auto size = ResumableSize(p)) {
        bytes += *size;
        break;
      }
    }
  }
  return bytes;
}

Status AppendProgressRecord(const std::string& list_path, const ProgressEntry& entry) {
  return AppendProgressRecords(list_path, {entry});
}

Status AppendProgressRecords(const std::string& list_path,
                             const std::vector<ProgressEntry>& entries) {
  const DecodedProgress earlier = ReadProgressRecord(list_path);
  std::string bytes;
  // Zero sound bytes means the log is new or does not start with the magic, so it has to be
  // written first.
  if (earlier.sound_bytes == 0) bytes.append(kMagic);
  // Each append opens its own session. Without it the new entries would take on the trust of
  // whichever session came last in the log, perhaps one from before a restart.
  EncodeProgressEntry(ProgressEntry::Session(platform::WallClockSeconds()), bytes);
  for (const ProgressEntry& entry : entries) EncodeProgressEntry(entry, bytes);
  // The sound length is passed so that new entries follow the last good record; behind a damaged
  // tail DecodeProgress would never reach them.
  TF_TRY_ASSIGN(auto file, platform::AppendFile::Open(ProgressRecordPath(list_path), earlier.sound_bytes));
  return file.Append(bytes);
}

// Reduces the log to the files still live, for use once its landings and removals are part of the
// saved list. `own_temp` is spared because the running save still uses it. With no record there is
// nothing to do and the untouched `failure` reports success.
Status AbsorbProgressRecord(const std::string& list_path, const std::string& own_temp) {
  Status failure;
  if (!RecordExists(list_path, &failure)) return failure;
  std::vector<ProgressEntry> kept;
  for (ProgressEntry& e : LivePartials(ReadProgressRecord(list_path).entries)) {
    if (e.kind == ProgressEntry::Kind::kTemporary && e.partial != own_temp) {
      // Left by an earlier save of this list that was cut short.
      if (auto removed = platform::Remove(e.partial); !removed && !removed.error().IsNotFound()) {
        kept.push_back(std::move(e));  // named still, so a later save tries again
      }
      continue;
    }
    kept.push_back(std::move(e));
  }
  return RewriteRecord(list_path, kept);
}

// Rewrites the log without `temp`, which also discards landings and removals. EndOwnTemporary is
// the variant that keeps them.
void ForgetTemporary(const std::string& list_path, const std::string& temp) {
  Status failure;
  if (temp.empty() || !RecordExists(list_path, &failure)) return;
  std::vector<ProgressEntry> kept = LivePartials(ReadProgressRecord(list_path).entries);
  std::erase_if(kept, [&](const ProgressEntry& e) {
    return e.kind == ProgressEntry::Kind::kTemporary && e.partial == temp;
  });
  (void)RewriteRecord(list_path, kept);
}

// Once this is in the log, RemoveLeftoverTemporaries or a later save can find and delete the file
// if this run dies before ending it.
Status RecordOwnTemporary(const std::string& list_path, const std::string& temp) {
  return AppendProgressRecord(list_path, ProgressEntry::Temporary(temp));
}

namespace {

// Removes the record beside `list_path` when it tells nothing any more: no
// landing or removal to fold in, no file still named.
void RemoveIfSpent(const std::string& list_path) {
  const std::vector<ProgressEntry> entries = ReadProgressRecord(list_path).entries;
  const bool facts = std::ranges::any_of(entries, [](const ProgressEntry& e) {
    return e.kind == ProgressEntry::Kind::kLanded || e.kind == ProgressEntry::Kind::kGone;
  });
  // Untrusted landings and removals count as facts too and keep the log in place.
  if (!facts && LivePartials(entries).empty()) (void)RewriteRecord(list_path, {});
}

}  // namespace

void EndOwnTemporary(const std::string& list_path, const std::string& temp) {
  if (temp.empty()) return;
  // If the append fails the log still names the file, and a later cleanup can deal with it.
  if (!AppendProgressRecord(list_path, ProgressEntry::PartialEnded(temp))) return;
  RemoveIfSpent(list_path);
}

// Deletes every live temporary without sparing one in use, so no save of this list may be running.
void RemoveLeftoverTemporaries(const std::string& list_path) {
  Status failure;
  if (!RecordExists(list_path, &failure)) return;
  std::vector<ProgressEntry> ended;
  for (const ProgressEntry& e : LivePartials(ReadProgressRecord(list_path).entries)) {
    if (e.kind != ProgressEntry::Kind::kTemporary) continue;
    // Named still where it can't be removed, so a later run tries again.
    if (auto removed = platform::Remove(e.partial); removed || removed.error().IsNotFound()) {
      ended.push_back(ProgressEntry::PartialEnded(e.partial));
    }
  }
  if (ended.empty()) return;
  // The files are deleted before their ends are logged. A crash in between leaves names of missing
  // files, which the next run takes as removed; the other order could leave files that nothing
  // names.
  if (!AppendProgressRecords(list_path, ended)) return;
  RemoveIfSpent(list_path);
}

}  // namespace tf
