#pragma once

#include <memory>
#include <string>

// libbson's document type, declared here so that users of the records need not include bson.h.
struct _bson_t;

namespace quillmere {

struct BsonDeleter {
  void operator()(_bson_t* document) const noexcept;
};
using BsonPtr = std::unique_ptr<_bson_t, BsonDeleter>;

// An owned BSON document; keys keep their order. Copies are deep.
class BsonDocument {
 public:
  BsonDocument();  // empty
  explicit BsonDocument(BsonPtr document);
  BsonDocument(const BsonDocument& other);
  BsonDocument& operator=(const BsonDocument& other);
  BsonDocument(BsonDocument&&) noexcept = default;
  BsonDocument& operator=(BsonDocument&&) noexcept = default;

  // Never null, also after a move (a moved-from document is empty again on first use).
  const _bson_t* get() const;
  _bson_t* get();

  // Canonical Extended JSON v2.
  std::string canonical_json() const;

 private:
  mutable BsonPtr document_;
};

// One BSON value of any type, held as the only element, under the key "v", of a document (libbson
// reads Extended JSON only as documents).
class BsonValue {
 public:
  explicit BsonValue(BsonDocument holder) : holder_(std::move(holder)) {}
  const BsonDocument& holder() const { return holder_; }

 private:
  BsonDocument holder_;
};

}  // namespace quillmere
