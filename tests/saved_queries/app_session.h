#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/json/json.h"
#include "support/process_session.h"

namespace quillmere::testing {

// The real executable over JSON lines in a data directory of its own, with direct access to its
// application database for rows the commands cannot write (old, odd or broken ones).
class AppSession : public ::testing::Test {
 protected:
  AppSession();

  // The reply's "ok" value; fails the test on an error reply.
  Json ok(const std::string& command, const Json& args = Json::object());
  // The reply's "err" value (an AppError object or the framework's text); fails on success.
  Json err(const std::string& command, const Json& args = Json::object());
  // Runs statements on the program's database file while it runs.
  void sql(const std::string& statements);
  // A row of the connections table the foreign keys can name.
  void add_connection(const std::string& id);
  std::size_t event_count(const std::string& name) const;

  QuillmereSession session_;
};

}  // namespace quillmere::testing
