#pragma once

#include <memory>

#include "services/assistant/tools/tool_ports.h"
#include "services/assistant/tools/tool_statement_run.h"

namespace quillmere {

class DatabaseService;

// The MongoDB port: shell-style commands through the execute path, in the database each call
// names, else the turn's (the run control's).
class MongoToolAdapter final : public MongoToolPort {
 public:
  MongoToolAdapter(std::shared_ptr<DatabaseService> database, ToolRunControl control)
      : database_(std::move(database)), control_(std::move(control)) {}

  std::vector<std::string> list_collections(const std::string& conn,
                                            const std::optional<std::string>& database) const override;
  std::vector<Json> sample_documents(const std::string& conn, const std::optional<std::string>& database,
                                     const std::string& collection, std::uint32_t size) const override;
  std::vector<Json> find_documents(const std::string& conn, const std::optional<std::string>& database,
                                   const std::string& collection, const Json& filter,
                                   const std::optional<Json>& projection, std::uint32_t limit) const override;

 private:
  std::shared_ptr<DatabaseService> database_;
  ToolRunControl control_;
};

// "db.<name>" for a plain identifier, else "db.getCollection(<JSON string>)": the shell reader
// takes db.orders-2024 for an expression, not a name.
std::string mongo_collection_accessor(const std::string& collection);

}  // namespace quillmere
