#include "internal/lists/path_keys.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"

namespace tf {
namespace {

// NTFS, FAT and exFAT hold names of up to 255 UTF-16 units.
constexpr size_t kMaxWindowsNameUnits = 255;

bool IsSep(char c, PathRules rules) {
  return c == '/' || (rules == PathRules::kWindows && c == '\\');
}

bool IsDriveLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the volume prefix: "C:" or "\\host\share" under Windows rules,
// nothing under POSIX rules.
size_t VolumeLength(std::string_view path, PathRules rules) {
  if (rules != PathRules::kWindows) return 0;
  if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0])) return 2;
  if (path.size() >= 5 && IsSep(path[0], rules) && IsSep(path[1], rules) &&
      !IsSep(path[2], rules) && path[2] != '.') {
    size_t host_end = 3;
    while (host_end < path.size() && !IsSep(path[host_end], rules)) ++host_end;
    if (host_end + 1 >= path.size() || IsSep(path[host_end + 1], rules)) return 0;
    size_t share_end = host_end + 1;
    while (share_end < path.size() && !IsSep(path[share_end], rules)) ++share_end;
    return share_end;
  }
  return 0;
}

bool IsUnc(std::string_view path, PathRules rules) {
  return VolumeLength(path, rules) > 2;
}

std::string StripLeadingSeparators(std::string_view key, PathRules rules) {
  size_t i = 0;
  while (i < key.size() && IsSep(key[i], rules)) ++i;
  return std::string(key.substr(i));
}

// Device names Windows reserves in every folder: CON, PRN, AUX, NUL, and
// COM and LPT followed by one digit, 0 to 9 or a superscript 1, 2 or 3.
bool IsReservedDeviceStem(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view digit = std::string_view(upper).substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³
}

// Length of `text` (valid UTF-8) in UTF-16 units.
size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // each character's first byte
    if (byte >= 0xF0) ++units;           // beyond the basic plane: a surrogate pair
  }
  return units;
}

// Whether Windows can hold `element` (valid UTF-8) as a file or directory
// name: no reserved or control character, no trailing dot or space
// (Windows would drop it and name another file), no device name even with
// an extension, and no more UTF-16 units than its file systems hold.
bool IsWindowsName(std::string_view element) {
  if (element == "." || element == "..") return true;  // handled by cleaning
  if (Utf16Length(element) > kMaxWindowsNameUnits) return false;
  for (const char c : element) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
  }
  if (element.ends_with('.') || element.ends_with(' ')) return false;
  std::string_view stem = element.substr(0, element.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  return !IsReservedDeviceStem(stem);
}

// Bytes of a key that is refused, readable in a message: control bytes
// (a NUL above all) as \xNN.
std::string Printable(std::string_view key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool KeyFitsOsPath(std::string_view key, PathRules rules) {
  // The OS takes a path up to its first NUL: the rest would be silently
  // cut off and the path name something else (the folder itself, say).
  if (key.find('\0') != std::string_view::npos) return false;
  if (rules != PathRules::kWindows) return true;
  // Windows names are UTF-16: bytes that are not UTF-8 have no such form,
  // and replacing them would make different keys one name.
  if (!utf8::IsValid(key)) return false;
  size_t i = 0;
  while (i < key.size()) {
    size_t end = i;
    while (end < key.size() && !IsSep(key[end], rules)) ++end;
    if (end > i && !IsWindowsName(key.substr(i, end - i))) return false;
    i = end + 1;
  }
  return true;
}

char PathSeparator(PathRules rules) {
  return rules == PathRules::kWindows ? '\\' : '/';
}

std::string CleanPath(std::string_view path, PathRules rules) {
  const char sep = PathSeparator(rules);
  const size_t vol_len = VolumeLength(path, rules);
  std::string out;
  out.reserve(path.size() + 1);
  for (size_t i = 0; i < vol_len; ++i) {
    out.push_back(IsSep(path[i], rules) ? sep : path[i]);
  }
  std::string_view rest = path.substr(vol_len);
  if (rest.empty()) {
    if (vol_len > 2) return out;  // a bare UNC volume
    return out + ".";
  }
  const bool rooted = IsSep(rest[0], rules);
  if (rooted) out.push_back(sep);
  const size_t base = out.size();  // nothing before this may be removed
  size_t dotdot = base;            // ".." elements kept so far end here

  size_t i = 0;
  while (i < rest.size()) {
    if (IsSep(rest[i], rules)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < rest.size() && !IsSep(rest[end], rules)) ++end;
    std::string_view elem = rest.substr(i, end - i);
    i = end;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > dotdot) {
        // Back up over the last element (and its separator).
        size_t cut = out.size();
        while (cut > dotdot && out[cut - 1] != sep) --cut;
        if (cut > dotdot) --cut;  // the separator before the element
        if (cut < base) cut = base;
        out.resize(cut);
      } else if (!rooted) {
        if (out.size() > base) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
      continue;
    }
    if (out.size() > base) out.push_back(sep);
    out += elem;
  }
  if (out.size() == base && !rooted) out += ".";
  return out;
}

std::string JoinPath(std::string_view first, std::string_view second,
                     PathRules rules) {
  if (first.empty() && second.empty()) return "";
  if (first.empty()) return CleanPath(second, rules);
  if (second.empty()) return CleanPath(first, rules);
  if (rules == PathRules::kWindows && first.size() == 2 && first[1] == ':') {
    std::string joined(first);
    joined += second;
    return CleanPath(joined, rules);
  }
  const char sep = PathSeparator(rules);
  std::string joined(first);
  joined.push_back(sep);
  joined += second;
  std::string cleaned = CleanPath(joined, rules);
  if (!IsUnc(cleaned, rules) || IsUnc(CleanPath(first, rules), rules)) {
    return cleaned;
  }
  // Two separators met at the join and made a UNC path that neither part
  // asked for: keep the first part's own root instead.
  std::string head = CleanPath(first, rules);
  std::string tail = CleanPath(second, rules);
  if (!head.empty() && head.back() == sep) return head + tail;
  return head + sep + tail;
}

std::string ToMapKey(std::string_view folder, std::string_view path,
                     PathRules rules) {
  const char native = PathSeparator(rules);
  while (!folder.empty() && folder.back() == native) folder.remove_suffix(1);
  std::string key(path.size() > folder.size() ? path.substr(folder.size())
                                              : std::string_view());
  if (native != '/') {
    for (char& c : key) {
      if (c == native) c = '/';
    }
  }
  size_t lead = 0;
  while (lead < key.size() && key[lead] == '/') ++lead;
  return key.substr(lead);
}

Result<std::string> ToOSPath(std::string_view folder, std::string_view key,
                             PathRules rules) {
  const char native = PathSeparator(rules);
  std::string converted(key);
  for (char& c : converted) {
    if (c == '/') c = native;
  }
  // A leading separator must not turn the key into an absolute path (with
  // an empty folder) nor hide a ".." from the check below ("/../x" cleans
  // to "/x" on its own but climbs once joined).
  converted = StripLeadingSeparators(converted, rules);
  if (!KeyFitsOsPath(converted, rules)) {
    return Fail(ErrorCode::kRefused,
                "key is no valid file name: \"" + Printable(key) + "\"");
  }
  const std::string cleaned_key = CleanPath(converted, rules);
  const bool climbs =
      cleaned_key == ".." ||
      (cleaned_key.size() > 2 && cleaned_key.compare(0, 2, "..") == 0 &&
       IsSep(cleaned_key[2], rules));
  if (climbs || VolumeLength(converted, rules) > 0) {
    return Fail(ErrorCode::kRefused,
                "key leaves the folder: \"" + std::string(key) + "\"");
  }
  return JoinPath(folder, converted, rules);
}

Result<std::string> ToRelativeOSPath(std::string_view key, PathRules rules) {
  auto relative = ToOSPath("", key, rules);
  if (relative && relative->empty()) *relative = ".";
  return relative;
}

std::string KeyOfRelativeOSPath(std::string_view relative, PathRules rules) {
  std::string key(relative);
  std::ranges::replace(key, PathSeparator(rules), '/');
  return key;
}

}  // namespace tf
