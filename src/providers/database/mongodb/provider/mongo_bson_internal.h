#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/database/mongodb/command/bson_document.h"
#include "providers/database/mongodb/command/bson_document_internal.h"

// Small readers of reply documents, shared by the provider's sources.

namespace quillmere {

BsonDocument bson_copy_of(const bson_t* document);
// The sub-document `key` of `document` as a view into it (valid while `document` lives).
bool bson_sub_document(const bson_t* document, const char* key, bson_t* view);
std::optional<std::string> bson_utf8_field(const bson_t* document, const char* key);
// An Int64 field as is; 0 when absent or of another type.
std::int64_t bson_int64_field(const bson_t* document, const char* key);
// A figure in any numeric type (Int32, Int64, Double truncated toward zero); none otherwise.
std::optional<std::int64_t> bson_number_field(const bson_t* document, const char* key);
// The document elements of the array at `iter`, in order; other elements are dropped (and
// counted into `dropped` when given).
std::vector<BsonDocument> bson_array_documents(const bson_iter_t* iter, std::size_t* dropped = nullptr);
// The document elements of `document`'s array `key`; `present` tells whether it was an array.
std::vector<BsonDocument> bson_array_field_documents(const bson_t* document, const char* key, bool* present,
                                                     std::size_t* dropped = nullptr);

// The value at `iter` as Extended JSON text (libbson's spacing); none when it cannot be written
// (invalid UTF-8).
std::optional<std::string> bson_value_json(const bson_iter_t* iter, bool canonical);
// A document as compact relaxed Extended JSON.
std::string bson_relaxed_compact_json(const bson_t* document);

}  // namespace quillmere
