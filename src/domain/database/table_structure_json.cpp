/*
 * Converts a table structure into a JSON object with two members, "type" and "data". The entry
 * point at the end picks the writer for the record the variant holds; that writer calls smaller
 * ones for its parts and list elements, so the output mirrors the nesting of the records. Each
 * writer reads one record and returns a new object, with no state shared between them. Missing
 * values go through put_nullable in most records, and through put_optional for the parts of a key
 * that depend on its type.
 */
#include "domain/database/table_structure_json.h"

#include <cmath>

#include "support/json/json_writer.h"

namespace quillmere {

namespace {

// JSON has no notation for NaN or infinity, so they become null here: a frequency of 0.75 stays
// 0.75, while an infinite sorted-set score is written as null and its sign is lost.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json column_value(const ColumnInfo& c) {
  Json out = Json::object();
  out["name"] = c.name;
  out["dataType"] = c.data_type;
  out["nullable"] = c.nullable;
  put_nullable(out, "defaultValue", c.default_value);
  out["isPrimaryKey"] = c.is_primary_key;
  out["isUnique"] = c.is_unique;
  out["isIndexed"] = c.is_indexed;
  out["isForeignKey"] = c.is_foreign_key;
  put_nullable(out, "comment", c.comment);
  put_nullable(out, "collation", c.collation);
  out["ordinalPosition"] = c.ordinal_position;
  put_nullable(out, "extra", c.extra);
  // Three outcomes: "literal", "expression" for a kind that is set but not Literal, and null when
  // no kind is given. A kind added to DefaultKind would come out as "expression" until it gets its
  // own case.
  if (c.default_kind) {
    out["defaultKind"] = *c.default_kind == DefaultKind::Literal ? "literal" : "expression";
  } else {
    out["defaultKind"] = nullptr;
  }
  out["autoIncrement"] = c.auto_increment;
  put_nullable(out, "charset", c.charset);
  out["isGenerated"] = c.is_generated;
  put_nullable(out, "generationExpression", c.generation_expression);
  put_nullable(out, "generatedKind", c.generated_kind);
  out["isIdentity"] = c.is_identity;
  put_nullable(out, "identityGeneration", c.identity_generation);
  put_nullable(out, "identityOptions", c.identity_options);
  return out;
}

Json index_value(const IndexInfo& i) {
  Json out = Json::object();
  out["name"] = i.name;
  out["columns"] = i.columns;
  out["isUnique"] = i.is_unique;
  out["isPrimary"] = i.is_primary;
  out["indexType"] = i.index_type;
  put_nullable(out, "condition", i.condition);
  put_nullable(out, "cardinality", i.cardinality);
  put_nullable(out, "definition", i.definition);
  out["plainlyInlineable"] = i.plainly_inlineable;
  return out;
}

Json foreign_key_value(const ForeignKeyInfo& f) {
  Json out = Json::object();
  out["name"] = f.name;
  out["columns"] = f.columns;
  out["referencedTable"] = f.referenced_table;
  out["referencedColumns"] = f.referenced_columns;
  out["onDelete"] = f.on_delete;
  out["onUpdate"] = f.on_update;
  put_nullable(out, "definition", f.definition);
  put_nullable(out, "referencedSchema", f.referenced_schema);
  return out;
}

Json trigger_value(const TriggerInfo& t) {
  Json out = Json::object();
  out["name"] = t.name;
  out["event"] = t.event;
  out["timing"] = t.timing;
  out["definition"] = t.definition;
  out["enabled"] = t.enabled;
  return out;
}

Json check_value(const CheckConstraintInfo& c) {
  Json out = Json::object();
  out["name"] = c.name;
  out["expression"] = c.expression;
  out["columns"] = c.columns;
  return out;
}

// Each member is optional, so a record with nothing known still gives an object, with null under
// its keys.
Json properties_value(const TableProperties& p) {
  Json out = Json::object();
  put_nullable(out, "engine", p.engine);
  put_nullable(out, "comment", p.comment);
  put_nullable(out, "owner", p.owner);
  put_nullable(out, "tablespace", p.tablespace);
  put_nullable(out, "collation", p.collation);
  put_nullable(out, "rowCount", p.row_count);
  put_nullable(out, "dataSize", p.data_size);
  return out;
}

Json relational_value(const RelationalStructure& r) {
  Json out = Json::object();
  out["columns"] = json_array_of(r.columns, column_value);
  out["indexes"] = json_array_of(r.indexes, index_value);
  out["foreignKeys"] = json_array_of(r.foreign_keys, foreign_key_value);
  out["triggers"] = json_array_of(r.triggers, trigger_value);
  out["checkConstraints"] = json_array_of(r.check_constraints, check_value);
  // Null here means the provider gave no properties at all, as opposed to an object whose members
  // are null.
  out["tableProperties"] = r.table_properties ? properties_value(*r.table_properties) : Json(nullptr);
  out["isEditable"] = r.is_editable;
  return out;
}

// Passes itself to json_array_of for the nested fields, so the recursion goes as deep as the
// fields are nested and ends at those without children.
Json field_value(const InferredField& f) {
  Json out = Json::object();
  out["name"] = f.name;
  out["path"] = f.path;
  out["fieldTypes"] = f.field_types;
  out["frequency"] = finite_or_null(f.frequency);
  out["isObject"] = f.is_object;
  out["isArray"] = f.is_array;
  out["children"] = json_array_of(f.children, field_value);
  out["isIndexed"] = f.is_indexed;
  out["isPrimaryKey"] = f.is_primary_key;
  return out;
}

Json key_spec_value(const IndexKeySpec& k) {
  Json out = Json::object();
  out["field"] = k.field;
  // Writes the held alternative in its own JSON type: a direction of -1 stays a number and
  // "2dsphere" stays a string, so a reader must accept both.
  std::visit([&](const auto& direction) { out["direction"] = direction; }, k.direction);
  return out;
}

Json document_index_value(const DocumentIndexInfo& i) {
  Json out = Json::object();
  out["name"] = i.name;
  out["indexType"] = i.index_type;
  out["keys"] = json_array_of(i.keys, key_spec_value);
  out["unique"] = i.unique;
  out["compound"] = i.compound;
  put_nullable(out, "sizeBytes", i.size_bytes);
  put_nullable(out, "usageCount", i.usage_count);
  // A status other than Ready is written as "Building", so a new status needs its own case here.
  out["status"] = i.status == IndexBuildStatus::Ready ? "Ready" : "Building";
  put_nullable(out, "sparse", i.sparse);
  put_nullable(out, "expireAfterSeconds", i.expire_after_seconds);
  put_nullable(out, "partialFilterExpression", i.partial_filter_expression);
  put_nullable(out, "collation", i.collation);
  return out;
}

Json document_value(const DocumentStructure& d) {
  Json out = Json::object();
  out["fields"] = json_array_of(d.fields, field_value);
  out["indexes"] = json_array_of(d.indexes, document_index_value);
  out["sampleSize"] = d.sample_size;
  put_nullable(out, "totalDocuments", d.total_documents);
  return out;
}

Json key_info_value(const RedisKeyInfo& k) {
  Json out = Json::object();
  out["keyType"] = k.key_type;
  out["encoding"] = k.encoding;
  out["ttl"] = k.ttl;
  put_nullable(out, "idleTime", k.idle_time);
  put_nullable(out, "refCount", k.ref_count);
  out["length"] = k.length;
  return out;
}

Json memory_value(const RedisKeyMemory& m) {
  Json out = Json::object();
  out["memoryUsage"] = m.memory_usage;
  put_nullable(out, "serializedSize", m.serialized_size);
  out["encoding"] = m.encoding;
  return out;
}

Json hash_field_value(const HashFieldEntry& h) {
  Json out = Json::object();
  out["field"] = h.field;
  out["value"] = h.value;
  out["size"] = h.size;
  return out;
}

Json consumer_group_value(const StreamConsumerGroup& g) {
  Json out = Json::object();
  out["name"] = g.name;
  out["consumers"] = g.consumers;
  out["pending"] = g.pending;
  out["lastDeliveredId"] = g.last_delivered_id;
  put_nullable(out, "lag", g.lag);
  return out;
}

Json list_item_value(const ListItem& l) {
  Json out = Json::object();
  out["index"] = l.index;
  out["value"] = l.value;
  return out;
}

Json set_member_value(const SetMember& s) {
  Json out = Json::object();
  out["member"] = s.member;
  return out;
}

Json sorted_set_value(const SortedSetEntry& s) {
  Json out = Json::object();
  out["member"] = s.member;
  out["score"] = finite_or_null(s.score);
  return out;
}

Json string_preview_value(const StringValuePreview& s) {
  Json out = Json::object();
  out["preview"] = s.preview;
  out["byteLength"] = s.byte_length;
  out["truncated"] = s.truncated;
  return out;
}

Json stream_entry_value(const StreamEntry& e) {
  Json out = Json::object();
  out["id"] = e.id;
  Json fields = Json::object();
  // The entry's fields go into an object of their own, so a stream field called "id" cannot
  // overwrite the entry's id.
  for (const auto& [name, value] : e.fields) fields[name] = value;
  out["fields"] = std::move(fields);
  return out;
}

// Turns a writer for one element into a writer for a whole list, the form put_optional is given
// for the list members below. The lambda holds the writer by value because it outlives this call;
// a reference to the parameter would dangle.
template <typename Write>
auto list_writer(Write write) {
  return [write](const auto& items) { return json_array_of(items, write); };
}

// The key information and memory are written for every key; the other parts go through
// put_optional and depend on what the provider filled in. The string preview is a single record,
// so its writer is passed without list_writer.
Json key_value_value(const KeyValueStructure& k) {
  Json out = Json::object();
  out["keyInfo"] = key_info_value(k.key_info);
  out["memory"] = memory_value(k.memory);
  put_optional(out, "fields", k.fields, list_writer(hash_field_value));
  put_optional(out, "consumerGroups", k.consumer_groups, list_writer(consumer_group_value));
  put_optional(out, "listItems", k.list_items, list_writer(list_item_value));
  put_optional(out, "setMembers", k.set_members, list_writer(set_member_value));
  put_optional(out, "sortedSetEntries", k.sorted_set_entries, list_writer(sorted_set_value));
  put_optional(out, "stringValue", k.string_value, string_preview_value);
  put_optional(out, "streamEntries", k.stream_entries, list_writer(stream_entry_value));
  return out;
}

}  // namespace

Json table_structure_to_value(const TableStructure& structure) {
  Json out = Json::object();
  // Derived from the same variant as "data", so the tag matches the shape that follows it.
  out["type"] = std::string(table_structure_kind_name(structure.kind()));
  out["data"] = std::visit(
      [](const auto& data) -> Json {
        using T = std::decay_t<decltype(data)>;
        // Chosen at compile time for each alternative. KeyValueStructure has no test of its own,
        // so a new alternative would land in the last branch and would not compile there unless it
        // converts to KeyValueStructure.
        if constexpr (std::is_same_v<T, RelationalStructure>)
          return relational_value(data);
        else if constexpr (std::is_same_v<T, DocumentStructure>)
          return document_value(data);
        else
          return key_value_value(data);
      },
      structure.data);
  return out;
}

}  // namespace quillmere
