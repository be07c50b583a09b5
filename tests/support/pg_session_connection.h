#pragma once

#include <string>

#include "support/json/json.h"
#include "support/process_session.h"

namespace quillmere::testing {

// A PostgreSQL connection to the server a QM_TEST_PG_URL names, created and connected through the
// program's own JSON lines, as a front end makes one. A step that fails is a test failure, and
// `id` stays empty.
class PgSessionConnection {
 public:
  PgSessionConnection(QuillmereSession& session, const std::string& url);

  const std::string& id() const { return id_; }
  // db_queries_execute of `sql`, which must answer ok: its result (null when it did not).
  Json run(const std::string& sql);

 private:
  QuillmereSession& session_;
  std::string id_;
};

}  // namespace quillmere::testing
