/*
 * Implements the owning wrapper around a libbson document. Accessors recreate the document when
 * the pointer is null, and copying goes through them, so a moved-from object can still be copied
 * or printed.
 */
#include "providers/database/mongodb/command/bson_document.h"

#include "providers/database/mongodb/command/bson_document_internal.h"

namespace quillmere {

void BsonDeleter::operator()(_bson_t* document) const noexcept {
  bson_destroy(reinterpret_cast<bson_t*>(document));
}

BsonDocument::BsonDocument() : document_(bson_new()) {}

BsonDocument::BsonDocument(BsonPtr document) : document_(std::move(document)) {}

BsonDocument::BsonDocument(const BsonDocument& other) : document_(bson_copy(bson_of(other))) {}

BsonDocument& BsonDocument::operator=(const BsonDocument& other) {
  // The copy is made before reset frees the old document.
  if (this != &other) document_.reset(bson_copy(bson_of(other)));
  return *this;
}

const _bson_t* BsonDocument::get() const {
  // This const method may write document_, which is why that member is mutable.
  if (!document_) document_.reset(bson_new());
  return document_.get();
}

_bson_t* BsonDocument::get() {
  if (!document_) document_.reset(bson_new());
  return document_.get();
}

std::string BsonDocument::canonical_json() const {
  std::size_t length = 0;
  char* text = bson_as_canonical_extended_json(bson_of(*this), &length);
  std::string out(text, length);
  // The text belongs to libbson and needs its own free function, after the copy into out.
  bson_free(text);
  return out;
}

}  // namespace quillmere
