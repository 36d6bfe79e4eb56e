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
    if (!Number(&length) || !Word(":") || length > rest_.size()) return false;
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
  std::string text;
  char buffer[1 << 16];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    if (text.size() + got > kMaxCacheBytes) return Fail(Damaged("too large"));
    text.append(buffer, got);
  }
  if (std::ferror(file.get())) return Fail(platform::OsError("read", path, errno));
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
  while (!in.rest().empty()) {
    CachedFile file;
    std::string_view hash;
    std::string_view key;
    platform::FileStamp& s = file.stamp;
    if (!in.Number(&s.size) || !in.Word(" ") || !in.Number(&s.modified_ns) || !in.Word(" ") ||
        !in.Number(&s.changed_ns) || !in.Word(" ") || !in.Number(&s.volume) || !in.Word(" ") ||
        !in.Number(&s.index) || !in.Word(" ") || !in.Hex32(&hash) || !in.Word(" ") ||
        !in.Text(&key) || !in.Word("\n")) {
      return Fail(Damaged("unreadable entry"));
    }
    file.hash = hash;
    cache.entries_.insert_or_assign(std::string(key), std::move(file));
  }
  if (cache.entries_.size() != count) return Fail(Damaged("entries missing"));
  return cache;
}

const std::string* StatCache::Trusted(std::string_view key, const platform::FileStamp& stamp,
                                      int64_t resolution) const {
  const auto it = entries_.find(key);
  if (it == entries_.end() || it->second.stamp != stamp) return nullptr;
  // Written or changed in the same tick as the moment the stamp was taken
  // (or after it), the file could have changed again without its stamp
  // changing: restoring the modification time afterwards changes the
  // change time, but within one tick not even that shows.
  const int64_t last_touched = std::max(stamp.modified_ns, stamp.changed_ns);
  if (last_touched >= as_of_ - resolution) return nullptr;
  return &it->second.hash;
}

void StatCache::Record(std::string key, const platform::FileStamp& stamp, std::string hash) {
  entries_.insert_or_assign(std::move(key), CachedFile{stamp, std::move(hash)});
}

std::string StatCache::Serialize(const StatCacheOwner& owner) const {
  std::string out(kMagic);
  out += "folder " + std::to_string(owner.folder_volume) + " " + std::to_string(owner.folder_index) + " ";
  AppendText(out, owner.folder);
  out += "\nlist ";
  AppendText(out, owner.list);
  out += "\nas-of " + std::to_string(as_of_) + "\n";
  for (const auto& [key, file] : entries_) {
    const platform::FileStamp& s = file.stamp;
    out += std::to_string(s.size);
    out += ' ';
    out += std::to_string(s.modified_ns);
    out += ' ';
    out += std::to_string(s.changed_ns);
    out += ' ';
    out += std::to_string(s.volume);
    out += ' ';
    out += std::to_string(s.index);
    out += ' ';
    out += file.hash;
    out += ' ';
    AppendText(out, key);
    out += '\n';
  }
  char seal[64];
  std::snprintf(seal, sizeof seal, "end %zu %llx\n", entries_.size(),
                static_cast<unsigned long long>(Fnv1a(out)));
  out += seal;
  return out;
}

Status StatCache::Save(const std::string& path, const StatCacheOwner& owner) const {
  // A cache lost in a crash is rebuilt by hashing; it need not be flushed.
  platform::AtomicWriteOptions options;
  options.durable = false;
  TF_TRY_ASSIGN(auto file, platform::AtomicFileWriter::Create(path, std::move(options)));
  TF_TRY(file.Write(Serialize(owner)));
  return file.Commit();
}

}  // namespace tf
