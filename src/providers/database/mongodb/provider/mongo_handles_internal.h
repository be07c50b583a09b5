/*
 * Ties driver handles to the destroy calls that free them, so a handle is released on whichever
 * path leaves its owner's scope. The aliases own but do not order: code holding several must
 * declare them so that a session or cursor is destroyed before the client it came from goes back
 * to its pool.
 */
#pragma once

#include <mongoc/mongoc.h>

#include <memory>

// The driver's handles, each owned by a unique_ptr with a null-checking deleter. Only the
// provider's own sources include this header (it pulls in the whole driver).

namespace quillmere {

struct MongoUriDeleter {
  void operator()(mongoc_uri_t* uri) const noexcept {
    if (uri) mongoc_uri_destroy(uri);
  }
};
using MongoUriPtr = std::unique_ptr<mongoc_uri_t, MongoUriDeleter>;

// Destroying a pool is not thread-safe: no other thread may still be using the pool or one of its
// clients.
struct MongoPoolDeleter {
  void operator()(mongoc_client_pool_t* pool) const noexcept {
    if (pool) mongoc_client_pool_destroy(pool);
  }
};
using MongoPoolPtr = std::unique_ptr<mongoc_client_pool_t, MongoPoolDeleter>;

// Ending a session aborts a transaction still in progress on it.
struct MongoSessionDeleter {
  void operator()(mongoc_client_session_t* session) const noexcept {
    if (session) mongoc_client_session_destroy(session);
  }
};
using MongoSessionPtr = std::unique_ptr<mongoc_client_session_t, MongoSessionDeleter>;

// Destroying a cursor that is still open on the server also asks the server to close it.
struct MongoCursorDeleter {
  void operator()(mongoc_cursor_t* cursor) const noexcept {
    if (cursor) mongoc_cursor_destroy(cursor);
  }
};
using MongoCursorPtr = std::unique_ptr<mongoc_cursor_t, MongoCursorDeleter>;

struct MongoDatabaseDeleter {
  void operator()(mongoc_database_t* database) const noexcept {
    if (database) mongoc_database_destroy(database);
  }
};
using MongoDatabasePtr = std::unique_ptr<mongoc_database_t, MongoDatabaseDeleter>;

// Frees the client-side handle; the collection on the server stays.
struct MongoCollectionDeleter {
  void operator()(mongoc_collection_t* collection) const noexcept {
    if (collection) mongoc_collection_destroy(collection);
  }
};
using MongoCollectionPtr = std::unique_ptr<mongoc_collection_t, MongoCollectionDeleter>;

// A list of names the driver allocated.
struct MongoNamesDeleter {
  // Frees the strings as well as the null-terminated array that holds them.
  void operator()(char** names) const noexcept {
    if (names) bson_strfreev(names);
  }
};
using MongoNamesPtr = std::unique_ptr<char*, MongoNamesDeleter>;

struct MongoServerDescriptionDeleter {
  void operator()(mongoc_server_description_t* description) const noexcept {
    if (description) mongoc_server_description_destroy(description);
  }
};
using MongoServerDescriptionPtr = std::unique_ptr<mongoc_server_description_t, MongoServerDescriptionDeleter>;

}  // namespace quillmere
