// The type definitions of a list stream, as a reader collects them: every
// type-definition message adds one defined id; when the value message
// arrives the ids are resolved and checked, and values of types the reader
// has no use for (extra record fields) can be skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "internal/listfile/list_coding.h"

namespace tf::listcodec {

/// The decoder's error for malformed input: kCorrupt, "list file: <what>".
Error Corrupt(std::string_view what);
/// The error for a failed Get.
Error GetError(GetStatus status);

}  // namespace tf::listcodec

/// Runs a Get and returns its error from the enclosing function (which
/// gives a Result or Status) when it fails.
#define TF_GET(expr)                                                        \
  do {                                                                      \
    const ::tf::listcodec::GetStatus tf_get_status_ = (expr);               \
    if (tf_get_status_ != ::tf::listcodec::GetStatus::kOk) {                \
      return ::tf::Fail(::tf::listcodec::GetError(tf_get_status_));         \
    }                                                                       \
  } while (0)

namespace tf::listcodec {

struct FieldDef {
  std::string name;
  int64_t type = 0;
};

struct TypeDef {
  enum class Kind { kArray, kList, kRecord, kMap, kCustom };
  Kind kind = Kind::kCustom;
  int64_t key = 0;      // map: key type
  int64_t element = 0;  // array, list, map: element type
  std::vector<FieldDef> fields;  // record
};

class TypeTable {
 public:
  /// Reads the rest of a type-definition message (after the minus id) and
  /// records the type as `id`. Fails for an id below 64, an id defined
  /// before, a malformed definition or bytes left over.
  [[nodiscard]] Status Define(int64_t id, ByteReader body);

  /// The definition of `id`, or nullptr.
  const TypeDef* Find(int64_t id) const;

  /// Checks that every type reachable from `id` is defined or predefined
  /// (resolution happens once the value message arrives, since definitions
  /// may name ids that are defined later).
  [[nodiscard]] Status CheckResolvable(int64_t id) const;

  /// Consumes one value of type `id` without keeping it.
  [[nodiscard]] Status SkipValue(int64_t id, ByteReader& in, int depth = 0) const;

 private:
  std::unordered_map<int64_t, TypeDef> types_;
  size_t total_fields_ = 0;
};

// Bounds that keep a hostile stream from making the reader allocate much
// more than the bytes it sent.
inline constexpr size_t kMaxTypeDefinitions = 4096;
inline constexpr size_t kMaxDefinedFields = size_t{1} << 20;  // over all records
inline constexpr int kMaxNesting = 64;
// All type-definition messages together: a list needs two small ones.
inline constexpr uint64_t kMaxDefinitionBytes = uint64_t{1} << 20;

}  // namespace tf::listcodec
