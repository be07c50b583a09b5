#pragma once

// PostgreSQL's own parser (libpg_query) as the judge of how the server reads a text: how many
// statements it holds and whether the one statement only reads. Used by the agreement test and
// the differential fuzz target only.

#include <pg_query.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillmere::postgres_oracle {

// The parse tree, or nothing when the server would reject the text.
inline std::optional<nlohmann::json> parse(const std::string& sql) {
  PgQueryParseResult result = pg_query_parse(sql.c_str());
  std::optional<nlohmann::json> tree;
  if (!result.error) tree = nlohmann::json::parse(result.parse_tree);
  pg_query_free_parse_result(result);
  return tree;
}

inline nlohmann::json statements(const nlohmann::json& tree) {
  return tree.value("stmts", nlohmann::json::array());
}

// Whether a parse-tree node holds a row lock, a SELECT INTO or a data-changing statement.
inline bool holds_writes(const nlohmann::json& node) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      if (key == "lockingClause" || key == "intoClause" || key == "InsertStmt" || key == "UpdateStmt" ||
          key == "DeleteStmt" || key == "MergeStmt")
        return true;
      if (holds_writes(value)) return true;
    }
  } else if (node.is_array()) {
    for (const auto& value : node) {
      if (holds_writes(value)) return true;
    }
  }
  return false;
}

// Whether the server runs the explained statement (ANALYZE on, as the server reads the option).
inline bool explain_runs_statement(const nlohmann::json& explain) {
  bool runs = false;
  for (const auto& option : explain.value("options", nlohmann::json::array())) {
    const auto& def = option["DefElem"];
    if (def.value("defname", "") != "analyze") continue;
    if (!def.contains("arg")) {
      runs = true;
      continue;
    }
    const auto& arg = def["arg"];
    if (arg.contains("String")) {
      std::string v = arg["String"].value("sval", "");
      for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      runs = v != "false" && v != "off";
    } else if (arg.contains("Integer")) {
      runs = arg["Integer"].value("ival", 0) != 0;
    } else if (arg.contains("Boolean")) {
      runs = arg["Boolean"].value("boolval", false);
    } else {
      runs = true;
    }
  }
  return runs;
}

// The read-only verdict for one statement, by the classifier's table of statement kinds.
inline bool read_only(const nlohmann::json& stmt) {
  if (stmt.contains("SelectStmt")) return !holds_writes(stmt["SelectStmt"]);
  if (stmt.contains("VariableShowStmt")) return true;
  if (stmt.contains("ExplainStmt")) {
    const auto& explain = stmt["ExplainStmt"];
    return !explain_runs_statement(explain) || read_only(explain["query"]);
  }
  return false;
}

}  // namespace quillmere::postgres_oracle
