#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/assistant/tools/assistant_tool.h"
#include "services/assistant/tools/tool_context.h"
#include "support/json/json.h"

namespace quillmere::testing {

// Ports that record each call's arguments and answer what the test scripted (or throw its
// error). The tools' own logic is what these tests look at; the real adapters are driven
// against the local servers elsewhere.
struct PortCall {
  std::string operation;
  std::string conn;
  std::optional<std::string> database;
  std::vector<std::string> texts;  // the statement, names, pattern, cursor ("-" for none)
  std::uint64_t number = 0;        // limit, size or count
  Json filter;
  std::optional<Json> projection;
};

struct PortScript {
  std::vector<PortCall> calls;
  std::function<void()> fail;  // when set, every call runs it (it throws)
  StatementRows rows;
  ExplainSummary plan;
  std::vector<std::string> names;
  std::vector<TableEntry> tables;
  std::vector<TableDetail> details;
  std::vector<ColumnMatch> matches;
  std::vector<Json> values;
  KeyScanPage page;
  KeyValue key;
};

// A context whose four ports all answer from `script` (which must outlive it); `with_mongo` and
// `with_redis` decide whether the optional ports are present.
// The failure text of an outcome (empty when it is no failure), and the JSON of a success (null
// when it is none).
std::string failure_text(const ToolOutcome& outcome);
Json success_json(const ToolOutcome& outcome);

ToolContext recording_context(PortScript& script, std::optional<std::string> database, DatabaseType kind,
                              bool with_mongo = false, bool with_redis = false);

}  // namespace quillmere::testing
