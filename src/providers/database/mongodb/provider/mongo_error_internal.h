#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "providers/database/mongodb/provider/mongo_handles_internal.h"
#include "support/error/app_error.h"

namespace quillmere {

// The one rule by which a driver failure counts as a lost connection (a stream error, or no
// server could be selected): CONN_011 "Connection lost - the database server is unreachable".
// A stream error from a read this thread refused is that refusal's error instead: QUERY_002 for a
// cancel, CONN_011 naming the limit for a deadline, QUERY_001 naming the fault of a malformed
// reply.
std::optional<AppError> mongo_connection_lost_error(const bson_error_t& error);

// `kind` with `prefix` and the driver's text (secrets redacted); the lost-connection error
// instead when `connection_rule` is set and the failure is one.
AppError mongo_error(AppErrorKind kind, std::string_view prefix, const bson_error_t& error,
                     bool connection_rule = true);

// A failed command: lost connection, else QUERY_001 "MongoDB command failed: {}".
AppError mongo_driver_error(const bson_error_t& error);

// Throws QUERY_001 "MongoDB command error: {}" when the reply reports a failure: an `ok` other
// than 1, `writeErrors`, or a `writeConcernError` (the first errmsg, else "Unknown error"); and
// when it does not say: an `ok` that is missing or neither a number nor a boolean.
void check_mongo_reply(const bson_t* reply);

}  // namespace quillmere
