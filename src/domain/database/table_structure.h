/*
 * Plain value records that describe a table, a document collection or a key. TableStructure is the
 * entry point: its variant holds a relational, document or key-value record, and those hold lists
 * of the smaller records. The kind is read off the variant's position and not stored beside it, so
 * no second member has to be kept in step. std::optional marks a figure or text that may be
 * missing, as distinct from zero or empty.
 */
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/database/column_info.h"
#include "domain/database/table_properties.h"
#include "support/json/json.h"

namespace quillmere {

struct IndexInfo {
  std::string name;
  std::vector<std::string> columns;
  bool is_unique = false;
  bool is_primary = false;
  std::string index_type;
  std::optional<std::string> condition;
  std::optional<std::int64_t> cardinality;
  std::optional<std::string> definition;
  bool plainly_inlineable = false;
  bool operator==(const IndexInfo&) const = default;
};

struct ForeignKeyInfo {
  std::string name;
  std::vector<std::string> columns;
  std::string referenced_table;
  std::vector<std::string> referenced_columns;
  // The referential actions.
  std::string on_delete;
  std::string on_update;
  std::optional<std::string> definition;
  std::optional<std::string> referenced_schema;
  bool operator==(const ForeignKeyInfo&) const = default;
};

struct TriggerInfo {
  std::string name;
  std::string event;
  std::string timing;
  std::string definition;
  bool enabled = true;
  bool operator==(const TriggerInfo&) const = default;
};

struct CheckConstraintInfo {
  std::string name;
  std::string expression;
  std::vector<std::string> columns;
  bool operator==(const CheckConstraintInfo&) const = default;
};

// A table of a relational engine.
struct RelationalStructure {
  std::vector<ColumnInfo> columns;
  std::vector<IndexInfo> indexes;
  std::vector<ForeignKeyInfo> foreign_keys;
  std::vector<TriggerInfo> triggers;
  std::vector<CheckConstraintInfo> check_constraints;
  std::optional<TableProperties> table_properties;
  // False until the provider sets it, so a structure left at its defaults does not claim to be
  // editable.
  bool is_editable = false;
  bool operator==(const RelationalStructure&) const = default;
};

// A field inferred from sampled documents.
struct InferredField {
  std::string name;
  // From the document root.
  std::string path;
  std::vector<std::string> field_types;
  double frequency = 0.0;
  bool is_object = false;
  bool is_array = false;
  // Nested fields are of the same type, which std::vector allows while InferredField is still
  // incomplete; a field without children has an empty list.
  std::vector<InferredField> children;
  bool is_indexed = false;
  bool is_primary_key = false;
  bool operator==(const InferredField&) const;
};

// Directions compare by alternative as well as by value, so the number 1 and the text "1" are
// unequal.
struct IndexKeySpec {
  std::string field;
  // A number such as 1 or -1, or a text such as "text" or "2dsphere".
  std::variant<std::int32_t, std::string> direction;
  bool operator==(const IndexKeySpec&) const = default;
};

enum class IndexBuildStatus : std::uint8_t { Ready = 0, Building = 1 };

struct DocumentIndexInfo {
  std::string name;
  std::string index_type;
  std::vector<IndexKeySpec> keys;
  bool unique = false;
  bool compound = false;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::int64_t> usage_count;
  IndexBuildStatus status = IndexBuildStatus::Ready;
  // Three states: unset, false and true, so an index whose option was not reported is kept apart
  // from one reported as false.
  std::optional<bool> sparse;
  std::optional<std::int64_t> expire_after_seconds;
  std::optional<Json> partial_filter_expression;
  std::optional<Json> collation;
  bool operator==(const DocumentIndexInfo&) const = default;
};

// A collection of a document engine.
struct DocumentStructure {
  std::vector<InferredField> fields;
  std::vector<DocumentIndexInfo> indexes;
  // How many documents were sampled.
  std::uint64_t sample_size = 0;
  std::optional<std::int64_t> total_documents;
  bool operator==(const DocumentStructure&) const = default;
};

struct RedisKeyInfo {
  std::string key_type;
  std::string encoding;
  // No separate flag says whether the key expires; the number alone has to carry it. Redis itself
  // answers -1 for a key without expiry.
  std::int64_t ttl = 0;
  std::optional<std::int64_t> idle_time;
  std::optional<std::int64_t> ref_count;
  std::int64_t length = 0;
  bool operator==(const RedisKeyInfo&) const = default;
};

struct RedisKeyMemory {
  std::int64_t memory_usage = 0;
  std::optional<std::int64_t> serialized_size;
  std::string encoding;
  bool operator==(const RedisKeyMemory&) const = default;
};

struct HashFieldEntry {
  std::string field;
  std::string value;
  std::int64_t size = 0;
  bool operator==(const HashFieldEntry&) const = default;
};

struct StreamConsumerGroup {
  std::string name;
  std::int64_t consumers = 0;
  std::int64_t pending = 0;
  std::string last_delivered_id;
  // Unset is not 0: Redis can answer nil where it cannot work out a group's lag, while 0 means
  // nothing is left to deliver.
  std::optional<std::int64_t> lag;
  bool operator==(const StreamConsumerGroup&) const = default;
};

struct ListItem {
  std::int64_t index = 0;
  std::string value;
  bool operator==(const ListItem&) const = default;
};

struct SetMember {
  std::string member;
  bool operator==(const SetMember&) const = default;
};

struct SortedSetEntry {
  std::string member;
  double score = 0.0;
  bool operator==(const SortedSetEntry&) const = default;
};

struct StringValuePreview {
  // Possibly shortened.
  std::string preview;
  // Of the full value.
  std::int64_t byte_length = 0;
  // Stored, not computed from the members above, so whoever shortens the preview must set it as
  // well.
  bool truncated = false;
  bool operator==(const StringValuePreview&) const = default;
};

struct StreamEntry {
  std::string id;
  // Sorted by field name, so the order the fields had in the stream is not kept, and one name
  // holds one value.
  std::map<std::string, std::string> fields;
  bool operator==(const StreamEntry&) const = default;
};

// One key of a key-value store; the value part that matches the key's type is present.
struct KeyValueStructure {
  RedisKeyInfo key_info;
  RedisKeyMemory memory;
  // An empty list inside the optional still counts as present, which differs from unset.
  std::optional<std::vector<HashFieldEntry>> fields;
  std::optional<std::vector<StreamConsumerGroup>> consumer_groups;
  std::optional<std::vector<ListItem>> list_items;
  std::optional<std::vector<SetMember>> set_members;
  std::optional<std::vector<SortedSetEntry>> sorted_set_entries;
  std::optional<StringValuePreview> string_value;
  std::optional<std::vector<StreamEntry>> stream_entries;
  bool operator==(const KeyValueStructure&) const = default;
};

// The numbers are the positions of the alternatives in TableStructure::data, because kind() casts
// one to the other. Reordering either side alone would mislabel structures.
enum class TableStructureKind : std::uint8_t { Relational = 0, Document = 1, KeyValue = 2 };

// What a table, collection or key is made of. Built by the provider and handed on by value.
struct TableStructure {
  std::variant<RelationalStructure, DocumentStructure, KeyValueStructure> data;

  // A DocumentStructure is alternative 1, so index() gives 1 and the cast gives Document.
  TableStructureKind kind() const { return static_cast<TableStructureKind>(data.index()); }
  bool operator==(const TableStructure&) const = default;
};

// "Relational", "Document", "KeyValue".
std::string_view table_structure_kind_name(TableStructureKind kind);

}  // namespace quillmere
