#include "internal/listfile/list_codec.h"

#include <algorithm>
#include <vector>

#include "internal/listfile/list_coding.h"
#include "internal/listfile/list_types.h"

namespace tf::listcodec {
namespace {

using namespace listfmt;

// Writes the fields of one record value: deltas from the previous field
// sent, then the closing 0 byte.
class RecordWriter {
 public:
  explicit RecordWriter(std::string* dst) : dst_(dst) {}
  std::string* Field(int64_t number) {
    PutUint(dst_, static_cast<uint64_t>(number - last_));
    last_ = number;
    return dst_;
  }
  void End() { dst_->push_back(0); }

 private:
  std::string* dst_;
  int64_t last_ = -1;
};

// The common part of a definition: no name (a zero field is not sent),
// then the id.
void PutCommon(RecordWriter& kind, int64_t id) {
  RecordWriter common(kind.Field(0));
  PutInt(common.Field(1), id);
  common.End();
}

Error TypeMismatch() {
  return Corrupt("type mismatch: the list value is not a map from text to records");
}

Error EndOfInput() { return Corrupt("end of input before the first message"); }

// What the decoder does with each field of the entry record.
struct FieldRole {
  enum Kind : uint8_t { kHash, kSize, kSkip } kind = kSkip;
  int64_t type = 0;  // for kSkip
};

Result<std::vector<FieldRole>> PlanEntryFields(const TypeDef& record) {
  std::vector<FieldRole> roles(record.fields.size());
  for (size_t i = 0; i < record.fields.size(); ++i) {
    const FieldDef& f = record.fields[i];
    if (f.name.empty()) return Fail(Corrupt("record field without a name"));
    if (f.name == kHashField) {
      if (f.type != kTextId) return Fail(Corrupt("wrong type for field Hash (want text)"));
      roles[i].kind = FieldRole::kHash;
    } else if (f.name == kSizeField) {
      if (f.type != kIntId) return Fail(Corrupt("wrong type for field Size (want signed integer)"));
      roles[i].kind = FieldRole::kSize;
    } else {
      roles[i].type = f.type;
    }
  }
  return roles;
}

// The reader hears how far decoding got every few MB, so it can give the
// decoded bytes back while the list grows.
constexpr size_t kConsumedStep = size_t{4} << 20;

// Decodes `count` map entries (key, then an entry record laid out as
// `roles` says) into `list`; a key that occurs again replaces the earlier
// entry. Entries go into the list in batches, whose keys still lie in
// the message: a batch is stored before the reader may drop those bytes.
Status DecodeEntries(ByteReader& body, uint64_t count, const TypeTable& types,
                     const std::vector<FieldRole>& roles, MessageReader& in, FileList* list) {
  constexpr size_t kBatch = 64;
  std::string_view keys[kBatch];
  FileEntry entries[kBatch];
  size_t pending = 0;
  const auto store = [&] {
    list->InsertOrAssign(std::span(keys, pending), std::span(entries, pending));
    pending = 0;
  };
  const uint64_t field_count = roles.size();
  const uint8_t* reported = body.pos;
  for (uint64_t i = 0; i < count; ++i) {
    if (static_cast<size_t>(body.pos - reported) >= kConsumedStep) {
      store();
      in.Consumed(reported, body.pos);
      reported = body.pos;
    }
    TF_GET(GetText(body, &keys[pending]));
    if (keys[pending].size() > kMaxKeyBytes) {
      return Fail(Corrupt("key longer than " + std::to_string(kMaxKeyBytes) + " bytes"));
    }
    FileEntry& entry = entries[pending];
    entry = FileEntry{};
    int64_t field = -1;
    for (;;) {
      uint64_t delta = 0;
      TF_GET(GetUint(body, &delta));
      if (delta == 0) break;
      if (delta > field_count - static_cast<uint64_t>(field + 1)) {
        return Fail(Corrupt("record field number out of range"));
      }
      field += static_cast<int64_t>(delta);
      const FieldRole& role = roles[static_cast<size_t>(field)];
      if (role.kind == FieldRole::kHash) {
        std::string_view hash;
        TF_GET(GetText(body, &hash));
        entry.Hash = hash;
      } else if (role.kind == FieldRole::kSize) {
        TF_GET(GetInt(body, &entry.Size));
      } else {
        TF_TRY(types.SkipValue(role.type, body, 1));
      }
    }
    if (++pending == kBatch) store();
  }
  store();
  return {};
}

// What the start of the value message says about the entries that follow.
struct ValuePlan {
  std::vector<FieldRole> roles;
  uint64_t count = 0;
};

// Checks the start of the value message, from after its id: the types the
// id names, the 0 byte and an entry count the message can hold. `body`
// ends where the message ends, or (for a head check) holds at least the
// count; `size` is the length of the message after the id. Leaves `body`
// at the first entry.
Result<ValuePlan> PlanListValue(int64_t id, ByteReader& body, uint64_t size,
                                const TypeTable& types) {
  // Predefined types (texts, numbers) are no map, nor a record.
  if (id < kFirstDefinableId) return Fail(TypeMismatch());
  const TypeDef* map = types.Find(id);
  if (map == nullptr) return Fail(Corrupt("type id " + std::to_string(id) + " is not defined"));
  if (map->kind != TypeDef::Kind::kMap || map->key != kTextId) return Fail(TypeMismatch());
  if (map->element < kFirstDefinableId) return Fail(TypeMismatch());
  const TypeDef* record = types.Find(map->element);
  if (record == nullptr) {
    return Fail(Corrupt("type id " + std::to_string(map->element) + " is not defined"));
  }
  if (record->kind != TypeDef::Kind::kRecord) return Fail(TypeMismatch());
  TF_TRY(types.CheckResolvable(id));
  ValuePlan plan;
  TF_TRY_ASSIGN(plan.roles, PlanEntryFields(*record));

  const uint8_t* start = body.pos;
  uint64_t implicit_delta = 0;
  TF_GET(GetUint(body, &implicit_delta));
  if (implicit_delta != 0) return Fail(Corrupt("the list value does not start with a 0 byte"));
  TF_GET(GetUint(body, &plan.count));
  // Every entry takes at least two bytes (an empty key and an empty record).
  const uint64_t rest = size - std::min<uint64_t>(size, static_cast<uint64_t>(body.pos - start));
  if (plan.count > rest / 2) return Fail(GetError(GetStatus::kTruncated));
  return plan;
}

Result<FileList> DecodeListValue(int64_t id, ByteReader body, const TypeTable& types,
                                 MessageReader& in) {
  TF_TRY_ASSIGN(const ValuePlan plan, PlanListValue(id, body, body.remaining(), types));
  const uint64_t count = plan.count;

  // Real entries take far more than 8 bytes; the bound keeps a hostile
  // count from reserving more than the message could fill. The keys all
  // lie inside the message, so its size bounds their bytes.
  const size_t expected_entries = static_cast<size_t>(std::min<uint64_t>(count, body.remaining() / 8));
  FileList list;
  list.reserve(expected_entries, body.remaining());
  TF_TRY(DecodeEntries(body, count, types, plan.roles, in, &list));
  if (!body.empty()) return Fail(Corrupt("bytes left over after the list"));
  return list;
}

}  // namespace

Status CheckMessageLength(uint64_t length) {
  if (length >= kMaxMessageBytes) {
    return Fail(Corrupt("message of " + std::to_string(length) + " bytes exceeds the 1 GiB limit"));
  }
  return {};
}

Error UnexpectedEnd() { return Corrupt("unexpected end of input"); }

Result<std::optional<std::span<const uint8_t>>> BufferMessageReader::Next(const HeadCheck& check) {
  if (rest_.empty()) return std::nullopt;
  ByteReader in(rest_.data(), rest_.size());
  uint64_t length = 0;
  const GetStatus status = GetUint(in, &length);
  if (status == GetStatus::kTruncated) return Fail(UnexpectedEnd());
  TF_GET(status);
  TF_TRY(CheckMessageLength(length));
  if (length > in.remaining()) return Fail(UnexpectedEnd());
  std::span<const uint8_t> body(in.pos, static_cast<size_t>(length));
  TF_TRY(check(body.first(std::min(body.size(), kHeadBytes)), length));
  rest_ = rest_.subspan(static_cast<size_t>(in.pos - rest_.data()) + body.size());
  return body;
}

Result<FileList> DecodeListStream(MessageReader& in) {
  TypeTable types;
  bool defined_any = false;
  uint64_t definition_bytes = 0;
  // Refuses a message by its head, before the reader spends memory on a
  // body that can't belong to a list.
  const HeadCheck check = [&](std::span<const uint8_t> head, uint64_t size) -> Status {
    ByteReader reader(head.data(), head.size());
    int64_t id = 0;
    TF_GET(GetInt(reader, &id));
    if (id < 0) {
      definition_bytes += size;
      if (definition_bytes > kMaxDefinitionBytes) {
        return Fail(Corrupt("type definitions larger than " + std::to_string(kMaxDefinitionBytes) +
                            " bytes"));
      }
      return {};
    }
    const uint64_t after_id = size - static_cast<uint64_t>(reader.pos - head.data());
    TF_TRY(PlanListValue(id, reader, after_id, types));
    return {};
  };
  for (;;) {
    TF_TRY_ASSIGN(const auto next, in.Next(check));
    if (!next) return Fail(defined_any ? Corrupt("no list after the type definitions") : EndOfInput());
    ByteReader body(next->data(), next->size());
    int64_t id = 0;
    TF_GET(GetInt(body, &id));
    if (id >= 0) return DecodeListValue(id, body, types, in);
    // Minus the defined id; the most negative value has no positive twin.
    const int64_t defined = id == INT64_MIN ? -1 : -id;
    TF_TRY(types.Define(defined, body));
    defined_any = true;
  }
}

Result<FileList> DecodeListStream(std::string_view stream) {
  BufferMessageReader reader(stream);
  return DecodeListStream(reader);
}

size_t EncodedEntrySize(std::string_view key, const FileEntry& entry) {
  size_t size = TextSize(key) + 1;  // key, closing 0 byte
  if (!entry.Hash.empty()) size += 1 + TextSize(entry.Hash);
  if (entry.Size != 0) size += 1 + IntSize(entry.Size);
  return size;
}

void PutEntry(std::string* dst, std::string_view key, const FileEntry& entry) {
  PutText(dst, key);
  RecordWriter record(dst);
  if (!entry.Hash.empty()) PutText(record.Field(0), entry.Hash);
  if (entry.Size != 0) PutInt(record.Field(1), entry.Size);
  record.End();
}

namespace {

// The bodies of the map type's definition message and of the entry
// record's: the first two messages the writer sends.
std::string MapDefinitionBody() {
  std::string body;
  PutInt(&body, -kListMapId);
  RecordWriter definition(&body);
  RecordWriter map(definition.Field(kMapKind));
  PutCommon(map, kListMapId);
  PutInt(map.Field(1), kTextId);
  PutInt(map.Field(2), kEntryRecordId);
  map.End();
  definition.End();
  return body;
}

std::string RecordDefinitionBody() {
  std::string body;
  PutInt(&body, -kEntryRecordId);
  RecordWriter definition(&body);
  RecordWriter record(definition.Field(kRecordKind));
  PutCommon(record, kEntryRecordId);
  std::string* fields = record.Field(1);
  PutUint(fields, 2);
  for (const auto& [name, type] : {std::pair{kHashField, kTextId}, std::pair{kSizeField, kIntId}}) {
    RecordWriter field(fields);
    PutText(field.Field(0), name);
    PutInt(field.Field(1), type);
    field.End();
  }
  record.End();
  definition.End();
  return body;
}

}  // namespace

Result<ListStreamHead> EncodeListStreamHead(const FileList& list) {
  ListStreamHead head;
  for (const auto& [key, entry] : list) head.entry_bytes += EncodedEntrySize(key, entry);
  const uint64_t value_bytes = IntSize(kListMapId) + 1 + UintSize(list.size()) + head.entry_bytes;
  if (value_bytes >= kMaxMessageBytes) {
    return Fail(ErrorCode::kInvalidArgument,
                "list file: list too large to save (" + std::to_string(value_bytes) +
                    " bytes, the limit is 1 GiB)");
  }
  for (const std::string& definition : {MapDefinitionBody(), RecordDefinitionBody()}) {
    PutUint(&head.bytes, definition.size());
    head.bytes += definition;
  }
  PutUint(&head.bytes, value_bytes);
  PutInt(&head.bytes, kListMapId);
  head.bytes.push_back(0);  // the map is no record: its implicit field's delta
  PutUint(&head.bytes, list.size());
  return head;
}

Status EncodeEntries(const FileList& list, const ByteSink& sink, size_t piece_bytes,
                     uint64_t* written) {
  std::string buf;
  buf.reserve(piece_bytes + 4096);
  for (const auto& [key, entry] : list) {
    PutEntry(&buf, key, entry);
    if (buf.size() >= piece_bytes) {
      *written += buf.size();
      TF_TRY(sink(buf));
      buf.clear();
    }
  }
  *written += buf.size();
  return buf.empty() ? Status{} : sink(buf);
}

Status CheckEntryBytes(const ListStreamHead& head, uint64_t written) {
  if (written != head.entry_bytes) {
    return Fail(ErrorCode::kOther, "list file: internal error: entry sizes disagree");
  }
  return {};
}

Status EncodeListStream(const FileList& list, const ByteSink& sink, size_t piece_bytes) {
  TF_TRY_ASSIGN(const ListStreamHead head, EncodeListStreamHead(list));
  TF_TRY(sink(head.bytes));
  uint64_t written = 0;
  TF_TRY(EncodeEntries(list, sink, piece_bytes, &written));
  return CheckEntryBytes(head, written);
}

Result<std::string> EncodeListStream(const FileList& list) {
  std::string out;
  TF_TRY(EncodeListStream(list, [&out](std::string_view piece) -> Status {
    out += piece;
    return {};
  }));
  return out;
}

}  // namespace tf::listcodec
