#pragma once

#include <memory>

#include "services/assistant/tools/tool_ports.h"
#include "services/assistant/tools/tool_statement_run.h"

namespace quillmere {

class DatabaseService;

// The statement runner over the database service's execute path, in the turn's run control.
class DatabaseRunner final : public StatementRunnerPort {
 public:
  DatabaseRunner(std::shared_ptr<DatabaseService> database, ToolRunControl control)
      : database_(std::move(database)), control_(std::move(control)) {}

  StatementRows run_statement(const std::string& conn, const std::string& statement,
                              std::uint32_t limit) const override;

 private:
  std::shared_ptr<DatabaseService> database_;
  ToolRunControl control_;
};

}  // namespace quillmere
