// Encoder and decoder of the list stream (the uncompressed content of a
// list file; byte layout in list_format.h).
//
// The decoder treats its input as hostile: every count and length is
// checked against the bytes of its message before anything is allocated,
// it never reads outside the message, and any failure gives an error and
// no list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "internal/lists/file_list.h"

namespace tf::listcodec {

// ---- reading ----------------------------------------------------------------

/// The bytes of a message's body a HeadCheck sees (all of a shorter one).
inline constexpr size_t kHeadBytes = 32;

/// Looks at a message before its body is read whole: `head` holds its
/// first bytes, `size` is the body's announced length. An error ends the
/// reading before memory is spent on the rest.
using HeadCheck = std::function<Status(std::span<const uint8_t> head, uint64_t size)>;

/// Hands out the messages of a list stream one at a time.
class MessageReader {
 public:
  virtual ~MessageReader() = default;

  /// The next message's body, whole, once `check` has passed its head;
  /// nullopt when the input ends before a message begins. The span stays
  /// valid until the next call.
  [[nodiscard]] virtual Result<std::optional<std::span<const uint8_t>>> Next(
      const HeadCheck& check) = 0;

  /// The decoder is done with the bytes [from, to) of the current body, so
  /// the reader may give that memory back.
  virtual void Consumed(const uint8_t* from, const uint8_t* to) {
    (void)from;
    (void)to;
  }
};

/// Frames messages from a list stream held whole in memory.
class BufferMessageReader final : public MessageReader {
 public:
  explicit BufferMessageReader(std::span<const uint8_t> stream) : rest_(stream) {}
  explicit BufferMessageReader(std::string_view stream)
      : rest_(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()) {}

  Result<std::optional<std::span<const uint8_t>>> Next(const HeadCheck& check) override;

 private:
  std::span<const uint8_t> rest_;
};

/// Checks a message length read from the stream (below 1 GiB).
[[nodiscard]] Status CheckMessageLength(uint64_t length);

/// The error for input that ends inside a message.
Error UnexpectedEnd();

/// Reads one FileList from a list stream: any number of type definitions,
/// then the value message. Reads nothing after the value message.
[[nodiscard]] Result<FileList> DecodeListStream(MessageReader& in);

/// DecodeListStream over a whole in-memory list stream.
[[nodiscard]] Result<FileList> DecodeListStream(std::string_view stream);

// ---- writing ----------------------------------------------------------------

/// Receives the list stream in pieces; an error stops the encoder.
using ByteSink = std::function<Status(std::string_view)>;

/// The start of the list stream of a list: the two type definitions and
/// the value message up to its entries (length, id, 0 byte, entry count).
/// The length covers every entry, so making the head takes a pass over
/// the list. Fails when the value message would reach 1 GiB.
struct ListStreamHead {
  std::string bytes;
  uint64_t entry_bytes = 0;  // what EncodeEntries will write
};
[[nodiscard]] Result<ListStreamHead> EncodeListStreamHead(const FileList& list);

/// Writes the entries of `list` (the rest of the list stream after the
/// head) to `sink` in pieces of about `piece_bytes`; adds their byte count
/// to `*written`.
[[nodiscard]] Status EncodeEntries(const FileList& list, const ByteSink& sink,
                                   size_t piece_bytes, uint64_t* written);

/// Fails unless the entries came out at the `written` bytes `head`
/// announced: the length went out first, so any other size would make the
/// stream unreadable.
[[nodiscard]] Status CheckEntryBytes(const ListStreamHead& head, uint64_t written);

/// Writes the three messages of `list` to `sink` in stream order, in pieces
/// of about `piece_bytes`. Fails (before writing anything) when the value
/// message would reach 1 GiB.
[[nodiscard]] Status EncodeListStream(const FileList& list, const ByteSink& sink,
                                      size_t piece_bytes = 256 * 1024);

/// The whole list stream of `list` in memory (for tests and tools).
[[nodiscard]] Result<std::string> EncodeListStream(const FileList& list);

/// Bytes of one map entry (key and record) in the value message.
size_t EncodedEntrySize(std::string_view key, const FileEntry& entry);

/// Appends one map entry (key and record) to `dst`.
void PutEntry(std::string* dst, std::string_view key, const FileEntry& entry);

}  // namespace tf::listcodec
