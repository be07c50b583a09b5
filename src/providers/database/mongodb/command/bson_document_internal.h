#pragma once

#include <bson/bson.h>

#include "providers/database/mongodb/command/bson_document.h"

namespace quillmere {

// libbson's own type for a document: its bson_t typedef claims a wider alignment than the struct
// that bson_document.h declares, which the allocations honour.
inline bson_t* bson_of(BsonDocument& document) { return reinterpret_cast<bson_t*>(document.get()); }
inline const bson_t* bson_of(const BsonDocument& document) {
  return reinterpret_cast<const bson_t*>(document.get());
}

}  // namespace quillmere
