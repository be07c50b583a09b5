/*
 * Ties Connector/C handles to unique_ptr, so each is freed when its owner goes. A result still
 * being fetched row by row uses its connection when freed, so release it before the MysqlPtr.
 */
#pragma once

#include <mysql.h>

#include <memory>

namespace quillmere {

// Owners of Connector/C's handles; each deleter accepts null.
struct MysqlDeleter {
  void operator()(MYSQL* conn) const {
    if (conn) mysql_close(conn);
  }
};
struct MysqlResDeleter {
  void operator()(MYSQL_RES* result) const {
    if (result) mysql_free_result(result);
  }
};
struct MysqlStmtDeleter {
  void operator()(MYSQL_STMT* stmt) const {
    if (stmt) mysql_stmt_close(stmt);
  }
};

using MysqlPtr = std::unique_ptr<MYSQL, MysqlDeleter>;
using MysqlResPtr = std::unique_ptr<MYSQL_RES, MysqlResDeleter>;
using MysqlStmtPtr = std::unique_ptr<MYSQL_STMT, MysqlStmtDeleter>;

}  // namespace quillmere
