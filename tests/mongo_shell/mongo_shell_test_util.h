#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "providers/database/mongodb/command/command_document.h"
#include "providers/database/mongodb/command/parser.h"
#include "support/json/json.h"

namespace quillmere::testing {

// The canonical Extended JSON of a BSON document as an ordered JSON value: comparisons see the key
// order and every BSON type.
inline Json bson_json(const BsonDocument& document) { return Json::parse(document.canonical_json()); }

// The command document of a parsed command.
inline Json command_json(std::string_view text) {
  return bson_json(build_command_document(parse_mongo_shell_command(text)));
}

// The message of the QUERY_001 error a text fails with; a failure of the test when it parses.
inline std::string parse_error(std::string_view text) {
  try {
    parse_mongo_shell_command(text);
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "QUERY_001") << text;
    return error.message();
  }
  ADD_FAILURE() << "parsed: " << text;
  return {};
}

}  // namespace quillmere::testing
