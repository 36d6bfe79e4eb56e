// The digest text of a list entry, held in place.
//
// A digest text is 32 hex digits, and a list holds one per entry: kept in
// a std::string it would cost a heap block per entry. A HashText keeps
// any text of up to 32 bytes without a zero byte in its own 32 bytes,
// padded with zeros (so the empty text is all zeros); only other texts,
// which other writers of the format might send, go to the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tf {

class HashText {
 public:
  HashText() noexcept = default;
  HashText(std::string_view text) {
    if (FitsInPlace(text)) {
      std::memcpy(bytes_, text.data(), text.size());
    } else if (!text.empty()) {
      PutOnHeap(text);
    }
  }
  HashText(const std::string& text) : HashText(std::string_view(text)) {}
  HashText(const char* text) : HashText(std::string_view(text)) {}
  HashText(const HashText& other) {
    if (other.OnHeap()) {
      PutOnHeap(other.view());
    } else {
      std::memcpy(bytes_, other.bytes_, kInline);
    }
  }
  HashText(HashText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, kInline);
    std::memset(other.bytes_, 0, kInline);
  }
  HashText& operator=(const HashText& other);
  HashText& operator=(HashText&& other) noexcept;
  ~HashText() {
    if (OnHeap()) FreeHeap();
  }

  std::string_view view() const noexcept {
    if (bytes_[0] != 0) {
      const void* zero = std::memchr(bytes_, 0, kInline);
      return {bytes_, zero == nullptr ? kInline : static_cast<size_t>(static_cast<const char*>(zero) - bytes_)};
    }
    if (!OnHeap()) return {};
    return {HeapData(), HeapSize()};
  }
  operator std::string_view() const noexcept { return view(); }
  bool empty() const noexcept { return bytes_[0] == 0 && bytes_[1] == 0; }
  size_t size() const noexcept { return view().size(); }

  /// True while any HashText of the process keeps its text on the heap;
  /// until then, destroying a HashText frees nothing and may be skipped.
  static bool AnyOnHeap() noexcept;

  friend bool operator==(const HashText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  static constexpr size_t kInline = 32;
  // bytes_[0] == 0 with this in bytes_[1]: the text is on the heap, its
  // pointer and size stored at kHeapPointer and kHeapSize.
  static constexpr char kHeapMark = 1;
  static constexpr size_t kHeapPointer = 8;
  static constexpr size_t kHeapSize = 16;

  static bool FitsInPlace(std::string_view text) noexcept {
    return !text.empty() && text.size() <= kInline &&
           std::memchr(text.data(), 0, text.size()) == nullptr;
  }
#if defined(__GNUC__) && !defined(__clang__)
  // GCC 12 takes the zero-filled bytes of a HashText built from an empty
  // text for unset ones when it inlines this into a destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  bool OnHeap() const noexcept { return bytes_[0] == 0 && bytes_[1] == kHeapMark; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  const char* HeapData() const noexcept {
    const char* p;
    std::memcpy(&p, bytes_ + kHeapPointer, sizeof p);
    return p;
  }
  size_t HeapSize() const noexcept {
    size_t n;
    std::memcpy(&n, bytes_ + kHeapSize, sizeof n);
    return n;
  }
  // Stores `text` on the heap; the HashText must be empty.
  void PutOnHeap(std::string_view text);
  void FreeHeap() noexcept;

  alignas(8) char bytes_[kInline] = {};
};

std::ostream& operator<<(std::ostream& out, const HashText& hash);

}  // namespace tf
