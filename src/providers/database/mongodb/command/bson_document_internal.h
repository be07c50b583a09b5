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

// A document that lives in a scope and is destroyed when the scope ends, on every exit path. It
// starts empty and may be handed to the driver as a reply location: the driver initialises that
// location afresh, and an empty document owns no memory, so nothing is lost by the overwrite.
class LocalBson {
 public:
  LocalBson() { bson_init(&document_); }
  ~LocalBson() { bson_destroy(&document_); }
  LocalBson(const LocalBson&) = delete;
  LocalBson& operator=(const LocalBson&) = delete;

  bson_t* get() { return &document_; }
  const bson_t* get() const { return &document_; }
  // An owned copy that outlives the scope.
  BsonDocument copy() const { return BsonDocument(BsonPtr(bson_copy(&document_))); }

 private:
  bson_t document_;
};

}  // namespace quillmere
