/*
 * Type definitions are parsed from a byte stream into a table keyed by id, which is then used to
 * check that a type's references resolve and to step over values that nobody wants. Definitions
 * and record values share one field scheme: each field is announced by a delta from the previous
 * field number, and a 0 byte ends the record. Define stores references to other ids without
 * looking them up, so definitions may arrive in any order; CheckResolvable tests a whole type once
 * they are in, and SkipValue looks ids up again as it reads. Every failure is a corrupt-file
 * error.
 */
#include "internal/listfile/list_types.h"

#include <unordered_set>

namespace tf::listcodec {
namespace {

// Reads the next field delta of a record whose fields are numbered
// 0..field_count-1. Sets *done at the record's 0 byte; otherwise moves
// *field (which starts at -1) on to the field that follows.
Status NextField(ByteReader& in, uint64_t field_count, int64_t* field, bool* done) {
  uint64_t delta = 0;
  TF_GET(GetUint(in, &delta));
  *done = delta == 0;
  if (*done) return {};
  const uint64_t next = static_cast<uint64_t>(*field + 1);  // *field >= -1
  // The range is tested before the addition, so a huge delta cannot overflow the signed field
  // number. With two fields and *field at -1, next is 0: delta 2 passes (1 < 2) and selects field
  // 1, while delta 3 is refused (2 >= 2). After field 1, next is 2 and only the closing 0 is
  // accepted.
  if (delta - 1 >= field_count - next || next > field_count) {
    return Fail(Corrupt("record field number out of range"));
  }
  *field += static_cast<int64_t>(delta);
  return {};
}

// The common part of every definition: {0 name, 1 id}. Both are ignored:
// a type is known by the id of the message that defined it, and names are
// only informative.
Status SkipCommon(ByteReader& in) {
  int64_t field = -1;
  for (bool done = false;;) {
    TF_TRY(NextField(in, 2, &field, &done));
    if (done) return {};
    if (field == 0) {
      std::string_view name;
      TF_GET(GetText(in, &name));
    } else {
      int64_t id = 0;
      TF_GET(GetInt(in, &id));
    }
  }
}

// One element of a record definition's field list: {0 name, 1 type id}.
Status ReadFieldDef(ByteReader& in, FieldDef* out) {
  // A field that is not sent leaves its member of *out as it was.
  int64_t field = -1;
  for (bool done = false;;) {
    TF_TRY(NextField(in, 2, &field, &done));
    if (done) return {};
    if (field == 0) {
      std::string_view name;
      TF_GET(GetText(in, &name));
      out->name.assign(name);
    } else {
      TF_GET(GetInt(in, &out->type));
    }
  }
}

// The kind record of a definition: field 0 is the common part, the fields
// after it depend on the kind (element/key ids, array length, field list).
Status ReadKind(ByteReader& in, int kind, TypeDef* def, size_t* fields_budget) {
  // Counts the common part too: an array has common part, element and length, a map has common
  // part, key and element. NextField refuses numbers beyond it.
  uint64_t field_count = 1;
  switch (kind) {
    case listfmt::kArrayKind: def->kind = TypeDef::Kind::kArray; field_count = 3; break;
    case listfmt::kListKind: def->kind = TypeDef::Kind::kList; field_count = 2; break;
    case listfmt::kRecordKind: def->kind = TypeDef::Kind::kRecord; field_count = 2; break;
    case listfmt::kMapKind: def->kind = TypeDef::Kind::kMap; field_count = 3; break;
    default: def->kind = TypeDef::Kind::kCustom; field_count = 1; break;
  }
  int64_t field = -1;
  for (bool done = false;;) {
    TF_TRY(NextField(in, field_count, &field, &done));
    if (done) return {};
    if (field == 0) {
      TF_TRY(SkipCommon(in));
      continue;
    }
    if (def->kind == TypeDef::Kind::kRecord) {
      uint64_t count = 0;
      TF_GET(GetUint(in, &count));
      // Every field description takes at least its closing 0 byte.
      if (count > in.remaining()) return Fail(GetError(GetStatus::kTruncated));
      // Tested before the resize, so a claimed count cannot make the vector larger than the budget
      // left over from all definitions.
      if (count > *fields_budget) return Fail(Corrupt("too many record fields"));
      *fields_budget -= static_cast<size_t>(count);
      def->fields.resize(static_cast<size_t>(count));
      for (FieldDef& f : def->fields) TF_TRY(ReadFieldDef(in, &f));
      continue;
    }
    int64_t value = 0;
    TF_GET(GetInt(in, &value));
    const bool is_map = def->kind == TypeDef::Kind::kMap;
    // Field 1 is the key of a map but the element of an array or list; a map's element is field 2.
    if (field == 1 && is_map) {
      def->key = value;
    } else if (field == 1 || is_map) {
      def->element = value;
    }
    // An array's length (field 2) is not needed: its values carry a count.
  }
}

// The interface id counts as predefined, so a type may mention it; SkipValue still fails if such a
// value turns up.
bool IsPredefinedValueType(int64_t id) {
  return id >= listfmt::kBoolId && id <= listfmt::kInterfaceId;
}

}  // namespace

Error Corrupt(std::string_view what) {
  return Error{ErrorCode::kCorrupt, "list file: " + std::string(what), 0};
}

// Meant for failures only: any status but kIntegerTooLong gets the truncation text.
Error GetError(GetStatus status) {
  return Corrupt(status == GetStatus::kIntegerTooLong ? "integer longer than 8 bytes"
                                                      : "value runs past the end of its message");
}

Status TypeTable::Define(int64_t id, ByteReader body) {
  if (id < listfmt::kFirstDefinableId) {
    return Fail(Corrupt("type definition for reserved id " + std::to_string(id)));
  }
  if (types_.contains(id)) {
    return Fail(Corrupt("type id " + std::to_string(id) + " defined twice"));
  }
  if (types_.size() >= kMaxTypeDefinitions) return Fail(Corrupt("too many type definitions"));

  TypeDef def;
  // The budget is a local copy, written back only after the whole body has parsed, so a failed
  // definition changes neither the total nor the table.
  size_t budget = kMaxDefinedFields - total_fields_;
  int64_t field = -1;
  int kinds = 0;
  for (bool done = false;;) {
    // The outer record's field number is itself the kind, handed on to ReadKind.
    TF_TRY(NextField(body, listfmt::kCustomKindLast + 1, &field, &done));
    if (done) break;
    if (++kinds > 1) return Fail(Corrupt("type definition of more than one kind"));
    TF_TRY(ReadKind(body, static_cast<int>(field), &def, &budget));
  }
  if (kinds == 0) return Fail(Corrupt("type definition without a kind"));
  if (!body.empty()) return Fail(Corrupt("bytes left over after a type definition"));
  total_fields_ = kMaxDefinedFields - budget;
  types_.emplace(id, std::move(def));
  return {};
}

// Null when the id has no definition. Callers deal with predefined ids before asking.
const TypeDef* TypeTable::Find(int64_t id) const {
  auto it = types_.find(id);
  return it == types_.end() ? nullptr : &it->second;
}

Status TypeTable::CheckResolvable(int64_t root) const {
  // Ids already visited are skipped, so a type that refers to itself, directly or through others,
  // ends the walk. The explicit work list keeps long chains of types off the call stack.
  std::unordered_set<int64_t> seen;
  std::vector<int64_t> todo{root};
  while (!todo.empty()) {
    const int64_t id = todo.back();
    todo.pop_back();
    if (IsPredefinedValueType(id) || seen.contains(id)) continue;
    const TypeDef* def = Find(id);
    if (def == nullptr) return Fail(Corrupt("type id " + std::to_string(id) + " is not defined"));
    seen.insert(id);
    switch (def->kind) {
      // A map needs both its key and its element resolved, hence the fallthrough.
      case TypeDef::Kind::kMap: todo.push_back(def->key); [[fallthrough]];
      case TypeDef::Kind::kArray:
      case TypeDef::Kind::kList: todo.push_back(def->element); break;
      case TypeDef::Kind::kRecord:
        for (const FieldDef& f : def->fields) todo.push_back(f.type);
        break;
      case TypeDef::Kind::kCustom: break;
    }
  }
  return {};
}

Status TypeTable::SkipValue(int64_t id, ByteReader& in, int depth) const {
  // Bounds the recursion, since a self-referring type lets the input choose the depth. For a list
  // of lists of integers entered at depth 0, the integers are read at depth 2.
  if (depth > kMaxNesting) return Fail(Corrupt("values nested too deeply"));
  uint64_t scratch = 0;
  std::string_view text;
  switch (id) {
    case listfmt::kBoolId:
    case listfmt::kIntId:
    case listfmt::kUintId:
    case listfmt::kFloatId:
      // Only the position matters here, so all four are read as a plain unsigned integer and the
      // value is dropped.
      TF_GET(GetUint(in, &scratch));
      return {};
    case listfmt::kBytesId:
    case listfmt::kTextId:
      TF_GET(GetText(in, &text));
      return {};
    case listfmt::kComplexId:
      TF_GET(GetUint(in, &scratch));
      TF_GET(GetUint(in, &scratch));
      return {};
    case listfmt::kInterfaceId:
      return Fail(Corrupt("interface values are not supported"));
    default:
      break;
  }
  const TypeDef* def = Find(id);
  if (def == nullptr) return Fail(Corrupt("type id " + std::to_string(id) + " is not defined"));
  switch (def->kind) {
    case TypeDef::Kind::kCustom:
      TF_GET(GetText(in, &text));
      return {};
    case TypeDef::Kind::kArray:
    case TypeDef::Kind::kList: {
      uint64_t count = 0;
      TF_GET(GetUint(in, &count));
      // Every value takes at least one byte.
      if (count > in.remaining()) return Fail(GetError(GetStatus::kTruncated));
      for (uint64_t i = 0; i < count; ++i) TF_TRY(SkipValue(def->element, in, depth + 1));
      return {};
    }
    case TypeDef::Kind::kMap: {
      uint64_t count = 0;
      TF_GET(GetUint(in, &count));
      // An entry takes at least two bytes, one for key and one for element. Dividing the remainder
      // avoids overflow from doubling count: with 7 bytes left, at most 3 entries pass.
      if (count > in.remaining() / 2) return Fail(GetError(GetStatus::kTruncated));
      for (uint64_t i = 0; i < count; ++i) {
        TF_TRY(SkipValue(def->key, in, depth + 1));
        TF_TRY(SkipValue(def->element, in, depth + 1));
      }
      return {};
    }
    case TypeDef::Kind::kRecord: {
      int64_t field = -1;
      for (bool done = false;;) {
        TF_TRY(NextField(in, def->fields.size(), &field, &done));
        if (done) return {};
        // NextField has kept the field number below fields.size(), so the index is valid. Only
        // fields present in the value are visited.
        TF_TRY(SkipValue(def->fields[static_cast<size_t>(field)].type, in, depth + 1));
      }
    }
  }
  return {};
}

}  // namespace tf::listcodec
