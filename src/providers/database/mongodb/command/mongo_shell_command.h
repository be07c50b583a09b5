/*
 * Holds one plain record for each kind of shell command, joined in the MongoShellCommand variant.
 * Parsing yields exactly one of them, and build_command_document turns that record into the
 * document sent to the server. The records have no behaviour and check nothing themselves, so
 * whoever fills them must make the fields agree. The alternative held by the variant is what tells
 * the commands apart.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "providers/database/mongodb/command/bson_document.h"

namespace quillmere {

// The variants of a parsed shell command. Each owns its texts and documents.
namespace mongo_command {

struct Find {
  std::string collection;
  BsonDocument filter;
  // An empty optional means that the query gave no such setting, which stays distinct from an
  // empty document or a 0.
  std::optional<BsonDocument> projection;
  std::optional<BsonDocument> sort;
  std::optional<std::uint64_t> skip;
  std::optional<std::uint64_t> limit;
  // .maxTimeMS(n): the server ends the read after n milliseconds.
  std::optional<std::uint64_t> max_time_ms;
};
struct FindOne {
  std::string collection;
  BsonDocument filter;
};
struct Count {
  std::string collection;
  BsonDocument filter;
};
struct EstimatedCount {
  std::string collection;
};
struct Distinct {
  std::string collection;
  std::string key;
};
struct Aggregate {
  std::string collection;
  std::vector<BsonDocument> pipeline;
  BsonDocument options;
};
struct Insert {
  std::string collection;
  std::vector<BsonDocument> documents;
};
struct Update {
  std::string collection;
  BsonDocument filter;
  BsonDocument update;
  // The flags in these records start as false, so a builder sets only those that the query turns
  // on.
  bool multi = false;
  bool upsert = false;
};
struct Replace {
  std::string collection;
  BsonDocument filter;
  BsonDocument replacement;
  bool upsert = false;
};
struct Delete {
  std::string collection;
  BsonDocument filter;
  bool many = false;
};
// The type allows update and remove together, or neither; nothing here ties them to each other, so
// the code that fills the record has to.
struct FindAndModify {
  std::string collection;
  BsonDocument query;
  std::optional<BsonDocument> update;
  bool remove = false;
  bool return_new = false;
  bool upsert = false;
  std::optional<BsonDocument> fields;
  std::optional<BsonDocument> sort;
};
struct DropCollection {
  std::string collection;
};
// The parser fills this and other records by position, so the order of fields matters when one is
// added.
struct CreateCollection {
  std::string name;
};
// Carries no data: being the held alternative is the whole message.
struct DropDatabase {};
struct CreateIndex {
  std::string collection;
  BsonDocument keys;
  BsonDocument options;
};
struct ListIndexes {
  std::string collection;
};
struct DropIndex {
  std::string collection;
  std::variant<std::string, BsonDocument> index;  // an index name or a key pattern
};
struct RunCommand {
  BsonDocument command;
};
struct ListDatabases {};
struct ListCollections {};

}  // namespace mongo_command

using MongoShellCommand =
    std::variant<mongo_command::Find, mongo_command::FindOne, mongo_command::Count,
                 mongo_command::EstimatedCount, mongo_command::Distinct, mongo_command::Aggregate,
                 mongo_command::Insert, mongo_command::Update, mongo_command::Replace, mongo_command::Delete,
                 mongo_command::FindAndModify, mongo_command::DropCollection, mongo_command::CreateCollection,
                 mongo_command::DropDatabase, mongo_command::CreateIndex, mongo_command::ListIndexes,
                 mongo_command::DropIndex, mongo_command::RunCommand, mongo_command::ListDatabases,
                 mongo_command::ListCollections>;

}  // namespace quillmere
