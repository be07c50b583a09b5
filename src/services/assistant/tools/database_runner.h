#pragma once

#include <memory>

#include "services/assistant/tools/tool_ports.h"

namespace quillmere {

class DatabaseService;

// The statement runner over the database service's execute path.
class DatabaseRunner final : public StatementRunnerPort {
 public:
  explicit DatabaseRunner(std::shared_ptr<DatabaseService> database) : database_(std::move(database)) {}

  StatementRows run_statement(const std::string& conn, const std::string& statement,
                              std::uint32_t limit) const override;

 private:
  std::shared_ptr<DatabaseService> database_;
};

}  // namespace quillmere
