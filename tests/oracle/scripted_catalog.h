#pragma once

#include <map>
#include <string>
#include <vector>

#include "domain/database/typed_param.h"
#include "providers/database/oracle/oracle_schema_catalog.h"
#include "support/json/json.h"
#include "support/result_rows_json.h"

namespace quillmere::testing {

// A dictionary that answers catalogue statements by their exact text, as the server's views
// would: a statement it was given rows for answers them, any other answers no row (the object
// is not there). Every statement and its binds are recorded in order.
class ScriptedCatalog {
 public:
  struct Call {
    std::string sql;
    ParamList binds;
  };

  void answer(const std::string& sql, Json rows) { answers_[sql] = std::move(rows); }

  OracleCatalogQuery query() {
    return [this](const std::string& sql, ParamList binds) {
      calls.push_back({sql, std::move(binds)});
      const auto it = answers_.find(sql);
      return rows_of(it == answers_.end() ? Json::array() : it->second);
    };
  }

  std::vector<std::string> statements() const {
    std::vector<std::string> out;
    for (const Call& call : calls) out.push_back(call.sql);
    return out;
  }

  std::vector<Call> calls;

 private:
  std::map<std::string, Json> answers_;
};

inline TypedParam text(const char* value) { return TypedParam{std::string(value)}; }

}  // namespace quillmere::testing
