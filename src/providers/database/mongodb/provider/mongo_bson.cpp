/*
 * Reads typed fields out of libbson documents and turns BSON into C++ values or JSON text. The
 * field readers look up a key, check its BSON type and tell a missing or mistyped field through
 * their return value. Results hold their own copies, except the view filled by bson_sub_document,
 * which points into the source document.
 */
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "providers/database/mongodb/provider/mongo_bson_internal.h"
#include "support/json/json.h"

namespace quillmere {

BsonDocument bson_copy_of(const bson_t* document) {
  return BsonDocument(BsonPtr(reinterpret_cast<_bson_t*>(bson_copy(document))));
}

// The view borrows the bytes of `document`, so it must not be used after that document is changed
// or destroyed. An array under the key gives false too.
bool bson_sub_document(const bson_t* document, const char* key, bson_t* view) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, document, key) || !BSON_ITER_HOLDS_DOCUMENT(&iter)) return false;
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  bson_iter_document(&iter, &length, &data);
  return bson_init_static(view, data, length);
}

std::optional<std::string> bson_utf8_field(const bson_t* document, const char* key) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, document, key) || !BSON_ITER_HOLDS_UTF8(&iter)) return std::nullopt;
  std::uint32_t length = 0;
  const char* text = bson_iter_utf8(&iter, &length);
  return std::string(text, length);
}

// Only a stored 64-bit integer counts: an int32 or double gives 0, just like a missing field.
std::int64_t bson_int64_field(const bson_t* document, const char* key) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, document, key) || !BSON_ITER_HOLDS_INT64(&iter)) return 0;
  return bson_iter_int64(&iter);
}

std::optional<std::int64_t> bson_number_field(const bson_t* document, const char* key) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, document, key)) return std::nullopt;
  if (BSON_ITER_HOLDS_INT64(&iter)) return bson_iter_int64(&iter);
  if (BSON_ITER_HOLDS_INT32(&iter)) return bson_iter_int32(&iter);
  if (BSON_ITER_HOLDS_DOUBLE(&iter)) {
    const double value = bson_iter_double(&iter);
    if (std::isnan(value)) return std::nullopt;
    // Casting a double outside the int64 range is undefined behaviour, so large values are clamped
    // before the cast: 1e19 gives the int64 maximum.
    constexpr double kMax = 9.2233720368547748e18;
    if (value >= kMax) return std::numeric_limits<std::int64_t>::max();
    if (value <= -kMax) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

// Elements that are not documents are skipped: [{a: 1}, 5, {b: 2}] gives two documents and adds 1
// to `dropped`, which is not reset here.
std::vector<BsonDocument> bson_array_documents(const bson_iter_t* iter, std::size_t* dropped) {
  std::vector<BsonDocument> documents;
  bson_iter_t element;
  if (!bson_iter_recurse(iter, &element)) return documents;
  while (bson_iter_next(&element)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&element)) {
      if (dropped) ++*dropped;
      continue;
    }
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&element, &length, &data);
    documents.emplace_back(BsonPtr(reinterpret_cast<_bson_t*>(bson_new_from_data(data, length))));
  }
  return documents;
}

// `present` tells an empty array from a missing or non-array field, since both return an empty
// vector.
std::vector<BsonDocument> bson_array_field_documents(const bson_t* document, const char* key, bool* present,
                                                     std::size_t* dropped) {
  bson_iter_t iter;
  const bool found = bson_iter_init_find(&iter, document, key) && BSON_ITER_HOLDS_ARRAY(&iter);
  if (present) *present = found;
  return found ? bson_array_documents(&iter, dropped) : std::vector<BsonDocument>{};
}

// libbson writes whole documents as JSON, so the value is wrapped under the key "v" and the
// wrapper cut off again: { "v" : 5 } is 11 characters, less 8 and 2 leaves 5.
std::optional<std::string> bson_value_json(const bson_iter_t* iter, bool canonical) {
  LocalBson holder;
  bson_append_iter(holder.get(), "v", 1, iter);
  std::size_t length = 0;
  char* json = canonical ? bson_as_canonical_extended_json(holder.get(), &length)
                         : bson_as_relaxed_extended_json(holder.get(), &length);
  if (!json) return std::nullopt;
  // libbson writes { "v" : VALUE }
  std::string_view text(json, length);
  constexpr std::string_view kOpen = "{ \"v\" : ";
  constexpr std::string_view kClose = " }";
  std::optional<std::string> value;
  if (text.size() >= kOpen.size() + kClose.size()) {
    value = std::string(text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size()));
  }
  bson_free(json);
  return value;
}

std::string bson_relaxed_compact_json(const bson_t* document) {
  std::size_t length = 0;
  char* json = bson_as_relaxed_extended_json(document, &length);
  if (!json) return "{}";
  std::string text(json, length);
  bson_free(json);
  // Parsing with exceptions off lets a failure fall back to libbson's own text.
  const Json parsed = Json::parse(text, nullptr, false);
  return parsed.is_discarded() ? text : parsed.dump();
}

}  // namespace quillmere
