#include <gtest/gtest.h>

#include <string>

#include "support/error/app_error.h"
#include "support/error/connection_errors.h"
#include "support/error/encryption_errors.h"
#include "support/error/install_errors.h"
#include "support/error/query_errors.h"
#include "support/error/system_errors.h"
#include "support/error/transaction_errors.h"

namespace quillmere {
namespace {

struct NamedCase {
  AppError error;
  const char* code;
  const char* message;
};

// The texts the front end matches on, byte for byte: the em dash of the Redis message, the
// space after a prefix's colon, the detail as given, and the kind a caller chose.
TEST(NamedErrors, BuildTheirTextsAndKinds) {
  const NamedCase cases[] = {
      {not_connected_error(), "CONN_008", "Not connected to database"},
      {connection_lost_error(), "CONN_011", "Connection lost - the database server is unreachable"},
      {redis_connection_lost_error(), "CONN_011",
       "Connection lost \xE2\x80\x94 the Redis server is unreachable"},
      {query_execution_error("syntax error at end"), "QUERY_001",
       "Query execution failed: syntax error at end"},
      {update_execution_error(""), "QUERY_004", "Update execution failed: "},
      {param_alignment_error(2, 3), "SYS_009", "param/descriptor alignment: 2 params vs 3 descriptors"},
      {no_transaction_in_progress_error(AppErrorKind::TX_004), "TX_004", "No transaction in progress"},
      {file_copy_error(AppErrorKind::DRIVER_002, "a{}b", "denied"), "DRIVER_002",
       "Failed to copy a{}b: denied"},
      {master_key_create_error(2), "ENC_003",
       "Failed to create master key file: No such file or directory (os error 2)"},
  };
  for (const NamedCase& c : cases) {
    EXPECT_EQ(c.error.code(), c.code) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_TRUE(c.error.category().has_value()) << c.message;
    EXPECT_FALSE(c.error.context().has_value()) << c.message;
  }
}

}  // namespace
}  // namespace quillmere
