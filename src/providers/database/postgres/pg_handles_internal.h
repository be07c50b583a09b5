/*
 * Ties libpq's connection, result and cancel objects to std::unique_ptr, so that each is released
 * by its own libpq call when its owner goes out of scope or is reset.
 */
#pragma once

#include <libpq-fe.h>

#include <memory>

namespace quillmere {

struct PgConnDeleter {
  void operator()(PGconn* conn) const {
    if (conn != nullptr) PQfinish(conn);
  }
};
struct PgResultDeleter {
  void operator()(PGresult* result) const {
    if (result != nullptr) PQclear(result);
  }
};
struct PgCancelDeleter {
  void operator()(PGcancel* cancel) const {
    if (cancel != nullptr) PQfreeCancel(cancel);
  }
};

using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;
using PgCancelPtr = std::unique_ptr<PGcancel, PgCancelDeleter>;

}  // namespace quillmere
