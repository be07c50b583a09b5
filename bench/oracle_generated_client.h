#pragma once

// A client stand-in for the Oracle benches: every statement's result set is made a fetch at a
// time by a function of the statement's text, so the client side holds no more than one fetch of
// rows, and the resident set of the process as /proc reports it.

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "providers/database/oracle/driver.h"

namespace quillmere::bench {

inline long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// A result set: its columns, its row count and the row at an index.
struct GeneratedResult {
  std::vector<OracleColumnInfo> columns;
  std::uint64_t rows = 0;
  std::function<OracleRow(std::uint64_t)> row;
};
using GeneratedResults = std::function<GeneratedResult(const std::string& sql)>;

class GeneratedStatement : public OracleStatement {
 public:
  explicit GeneratedStatement(GeneratedResult result) : result_(std::move(result)) {}
  void bind(std::uint32_t, const OracleBindValue&) override {}
  void execute() override { next_ = 0; }
  std::vector<OracleColumnInfo> query_info() override { return result_.columns; }
  std::vector<OracleRow> fetch_rows(std::uint32_t max_rows) override {
    std::vector<OracleRow> rows;
    for (std::uint32_t i = 0; i < max_rows && next_ < result_.rows; ++i, ++next_)
      rows.push_back(result_.row(next_));
    return rows;
  }
  std::uint64_t row_count() override { return next_; }

 private:
  GeneratedResult result_;
  std::uint64_t next_ = 0;
};

class GeneratedSession : public OracleSession {
 public:
  explicit GeneratedSession(GeneratedResults results) : results_(std::move(results)) {}
  std::unique_ptr<OracleStatement> prepare(const std::string& sql) override {
    return std::make_unique<GeneratedStatement>(results_(sql));
  }
  void commit() override {}
  void rollback() override {}
  void break_execution() override {}
  void set_call_timeout(std::chrono::milliseconds) override {}
  void set_value_cap(std::uint64_t) override {}

 private:
  GeneratedResults results_;
};

class GeneratedDriver : public OracleDriver {
 public:
  explicit GeneratedDriver(GeneratedResults results) : results_(std::move(results)) {}
  bool context_exists() const override { return created_; }
  void create_context(const std::string&, const std::optional<std::string>&) override { created_ = true; }
  OracleClientVersion client_version() const override { return {23, 4, 0, 0, 0}; }
  std::shared_ptr<OracleSession> connect(const OracleCredentials&) override {
    return std::make_shared<GeneratedSession>(results_);
  }

 private:
  GeneratedResults results_;
  bool created_ = false;
};

}  // namespace quillmere::bench
