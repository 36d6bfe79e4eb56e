#include "internal/tree/stat_cache.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "log/logger.h"
#include "platform/atomic_file.h"
#include "platform/fs.h"
#include "platform/stdio_file.h"

namespace tf {
namespace {

constexpr std::string_view kMagic = "tallyforge stat cache 1\n";
// A cache larger than this is not read (a list of millions of files
// stays far below it).
constexpr size_t kMaxCacheBytes = size_t{1} << 30;
// The fewest bytes an entry line takes: "0 0 0 0 0 <32 digits> 0:\n".
constexpr size_t kShortestEntry = 10 + 32 + 1 + 2 + 1;
// About what an entry line takes, for reserving room.
constexpr size_t kTypicalEntry = 128;

uint64_t Fnv1a(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

Error Damaged(std::string_view what) {
  return Error{ErrorCode::kCorrupt, "stat cache: " + std::string(what)};
}

// Reads the cache's fields in order; any field that is not where it
// should be marks the whole cache damaged.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  bool Word(std::string_view word) {
    if (!rest_.starts_with(word)) return false;
    rest_.remove_prefix(word.size());
    return true;
  }
  // One byte: the separators between an entry's fields, read without a
  // call for each.
  bool Char(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  template <class Int>
  bool Number(Int* value, int base = 10) {
    const auto [end, ec] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), *value, base);
    if (ec != std::errc() || end == rest_.data()) return false;
    rest_.remove_prefix(static_cast<size_t>(end - rest_.data()));
    return true;
  }
  // "<length>:<bytes>", which lets a name hold any byte.
  bool Text(std::string_view* value) {
    size_t length = 0;
    if (!Number(&length) || !Char(':') || length > rest_.size()) return false;
    *value = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return true;
  }
  bool Hex32(std::string_view* value) {
    if (rest_.size() < 32) return false;
    for (const char c : rest_.substr(0, 32)) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    *value = rest_.substr(0, 32);
    rest_.remove_prefix(32);
    return true;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

void AppendText(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

Result<std::string> ReadWhole(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenStdioFile(path, "rb"),
                                                        &std::fclose);
  if (!file) return Fail(platform::OsError("open", path, errno));
  // Read in place, in room for the whole file as it stands (and one more
  // byte to see its end): a cache is about as large as its list.
  const auto status = platform::Stat(path);
  const size_t expected = status ? static_cast<size_t>(std::max<int64_t>(status->size, 0)) : 0;
  std::string text(std::min(expected, kMaxCacheBytes) + 1, '\0');
  size_t used = 0;
  size_t got = 0;
  while ((got = std::fread(text.data() + used, 1, text.size() - used, file.get())) > 0) {
    used += got;
    if (used > kMaxCacheBytes) return Fail(Damaged("too large"));
    if (used == text.size()) text.resize(std::min(2 * text.size(), kMaxCacheBytes + 1));
  }
  if (std::ferror(file.get())) return Fail(platform::OsError("read", path, errno));
  text.resize(used);
  return text;
}

}  // namespace

Result<StatCacheOwner> StatCache::OwnerOf(const std::string& folder, const std::string& list) {
  TF_TRY_ASSIGN(const platform::FileStamp stamp, platform::StampOf(folder.empty() ? "." : folder));
  return StatCacheOwner{folder, stamp.volume, stamp.index, list};
}

StatCache StatCache::Load(const std::string& path, const StatCacheOwner& owner) {
  auto text = ReadWhole(path);
  if (!text) {
    if (!text.error().IsNotFound()) {
      log::InternalLog().Info("stat cache not used", {log::Str("path", path), log::Err(text.error())});
    }
    return {};
  }
  auto cache = Parse(*text, owner);
  if (!cache) {
    log::InternalLog().Info("stat cache not used", {log::Str("path", path), log::Err(cache.error())});
    return {};
  }
  return std::move(*cache);
}

Result<StatCache> StatCache::Parse(std::string_view text, const StatCacheOwner& owner) {
  // The last line seals everything before it.
  if (text.empty() || text.back() != '\n') return Fail(Damaged("cut short"));
  const size_t end_line = text.rfind("\nend ", text.size() - 1);
  if (end_line == std::string_view::npos) return Fail(Damaged("cut short"));
  const std::string_view body = text.substr(0, end_line + 1);
  Reader seal(text.substr(end_line + 1));
  size_t count = 0;
  uint64_t checksum = 0;
  if (!seal.Word("end ") || !seal.Number(&count) || !seal.Word(" ") || !seal.Number(&checksum, 16) ||
      seal.rest() != "\n") {
    return Fail(Damaged("cut short"));
  }
  if (checksum != Fnv1a(body)) return Fail(Damaged("checksum does not match"));

  Reader in(body);
  StatCacheOwner made_for;
  std::string_view folder;
  std::string_view list;
  StatCache cache;
  if (!in.Word(kMagic) || !in.Word("folder ") || !in.Number(&made_for.folder_volume) ||
      !in.Word(" ") || !in.Number(&made_for.folder_index) || !in.Word(" ") || !in.Text(&folder) ||
      !in.Word("\nlist ") || !in.Text(&list) || !in.Word("\nas-of ") || !in.Number(&cache.as_of_) ||
      !in.Word("\n")) {
    return Fail(Damaged("no header"));
  }
  made_for.folder = folder;
  made_for.list = list;
  if (made_for != owner) return Fail(Damaged("made for another folder or list"));
  // The count is sealed: a count beyond what the text could hold is
  // caught below, before it is trusted for more than a reservation.
  cache.entries_.reserve(std::min(count, body.size() / kShortestEntry));
  while (!in.rest().empty()) {
    CachedEntry entry;
    std::string_view hash;
    std::string_view key;
    platform::FileStamp& s = entry.file.stamp;
    if (!in.Number(&s.size) || !in.Char(' ') || !in.Number(&s.modified_ns) || !in.Char(' ') ||
        !in.Number(&s.changed_ns) || !in.Char(' ') || !in.Number(&s.volume) || !in.Char(' ') ||
        !in.Number(&s.index) || !in.Char(' ') || !in.Hex32(&hash) || !in.Char(' ') ||
        !in.Text(&key) || !in.Char('\n')) {
      return Fail(Damaged("unreadable entry"));
    }
    // Written in byte order, each key once; anything else is no cache
    // this program wrote.
    if (!cache.entries_.empty() && !(cache.entries_.back().key < key)) {
      return Fail(Damaged("entries out of order"));
    }
    entry.key = key;
    entry.file.hash = hash;
    cache.entries_.push_back(std::move(entry));
  }
  if (cache.entries_.size() != count) return Fail(Damaged("entries missing"));
  return cache;
}

const std::string* StatCache::Trusted(std::string_view key, const platform::FileStamp& stamp,
                                      int64_t resolution) const {
  const CachedEntry* entry = TrustedEntry(key, stamp, resolution);
  return entry != nullptr ? &entry->file.hash : nullptr;
}

const CachedEntry* StatCache::TrustedEntry(std::string_view key, const platform::FileStamp& stamp,
                                           int64_t resolution) const {
  const auto it = Find(key);
  if (it == entries_.end() || it->key != key || !Trusts(*it, stamp, resolution)) return nullptr;
  return &*it;
}

bool StatCache::Trusts(const CachedEntry& entry, const platform::FileStamp& stamp,
                       int64_t resolution) const {
  if (entry.file.stamp != stamp) return false;
  // Written or changed in the same tick as the moment the stamp was taken
  // (or after it), the file could have changed again without its stamp
  // changing: restoring the modification time afterwards changes the
  // change time, but within one tick not even that shows.
  const int64_t last_touched = std::max(stamp.modified_ns, stamp.changed_ns);
  return last_touched < as_of_ - resolution;
}

std::vector<CachedEntry>::const_iterator StatCache::Find(std::string_view key) const {
  return std::lower_bound(entries_.begin(), entries_.end(), key,
                          [](const CachedEntry& entry, std::string_view k) { return entry.key < k; });
}

void StatCache::Record(std::string key, const platform::FileStamp& stamp, std::string hash) {
  CachedFile file{stamp, std::move(hash)};
  if (entries_.empty() || entries_.back().key < key) {
    entries_.push_back({std::move(key), std::move(file)});
    return;
  }
  const auto at = entries_.begin() + (Find(key) - entries_.cbegin());
  if (at->key == key) {
    at->file = std::move(file);
  } else {
    entries_.insert(at, {std::move(key), std::move(file)});
  }
}

StatCache StatCache::FromRecords(std::vector<CachedEntry> records, int64_t as_of) {
  const auto by_key = [](const CachedEntry& a, const CachedEntry& b) { return a.key < b.key; };
  // Records mostly come in order already; stable, so that of one key's
  // records the last stays last.
  if (!std::is_sorted(records.begin(), records.end(), by_key)) {
    std::stable_sort(records.begin(), records.end(), by_key);
  }
  StatCache cache;
  cache.as_of_ = as_of;
  cache.entries_.reserve(records.size());
  for (CachedEntry& record : records) {
    if (!cache.entries_.empty() && cache.entries_.back().key == record.key) {
      cache.entries_.back() = std::move(record);
    } else {
      cache.entries_.push_back(std::move(record));
    }
  }
  return cache;
}

std::string StatCache::Serialize(const StatCacheOwner& owner) const {
  std::string out(kMagic);
  out += "folder " + std::to_string(owner.folder_volume) + " " + std::to_string(owner.folder_index) + " ";
  AppendText(out, owner.folder);
  out += "\nlist ";
  AppendText(out, owner.list);
  out += "\nas-of " + std::to_string(as_of_) + "\n";
  // Numbers go straight into the text, without a string for each.
  out.reserve(out.size() + entries_.size() * kTypicalEntry);
  char digits[24];
  const auto number = [&](auto value) {
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<size_t>(end - digits));
  };
  for (const auto& [key, file] : entries_) {
    const platform::FileStamp& s = file.stamp;
    number(s.size);
    out += ' ';
    number(s.modified_ns);
    out += ' ';
    number(s.changed_ns);
    out += ' ';
    number(s.volume);
    out += ' ';
    number(s.index);
    out += ' ';
    out += file.hash;
    out += ' ';
    number(key.size());
    out += ':';
    out += key;
    out += '\n';
  }
  char seal[64];
  std::snprintf(seal, sizeof seal, "end %zu %llx\n", entries_.size(),
                static_cast<unsigned long long>(Fnv1a(out)));
  out += seal;
  return out;
}

Status StatCache::Save(const std::string& path, const StatCacheOwner& owner,
                       std::function<Status(const std::string& temp_path)> before_naming) const {
  // A cache lost in a crash is rebuilt by hashing; it need not be flushed.
  platform::AtomicWriteOptions options;
  options.durable = false;
  options.before_naming = std::move(before_naming);
  TF_TRY_ASSIGN(auto file, platform::AtomicFileWriter::Create(path, std::move(options)));
  TF_TRY(file.Write(Serialize(owner)));
  return file.Commit();
}

}  // namespace tf
