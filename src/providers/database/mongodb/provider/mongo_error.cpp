/*
 * Turns the two kinds of MongoDB failure into AppError: those the driver reports in a
 * bson_error_t, and those the server reports inside a reply the driver accepted. For the first, a
 * stream or server-selection error is checked against take_refused_read, because a read this
 * program refused itself has a more exact cause than a lost connection. For the second,
 * check_mongo_reply inspects the reply and throws. Driver messages and server errmsg texts pass
 * through redact_secrets on the way.
 */
#include <fmt/format.h>

#include <cmath>

#include "providers/database/mongodb/command/literals.h"
#include "providers/database/mongodb/provider/mongo_checked_stream_internal.h"
#include "providers/database/mongodb/provider/mongo_error_internal.h"
#include "support/error/connection_errors.h"
#include "support/sql/redact_secrets.h"

namespace quillmere {
namespace {

// Stands in wherever a failure is certain but no errmsg text can be read.
constexpr char kUnknownError[] = "Unknown error";

// Copies the text by its stated length, so the result does not depend on the document staying
// alive.
std::string errmsg_of(const bson_t* document) {
  bson_iter_t iter;
  if (bson_iter_init_find(&iter, document, "errmsg") && BSON_ITER_HOLDS_UTF8(&iter)) {
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(&iter, &length);
    return std::string(text, length);
  }
  return kUnknownError;
}

// The errmsg of the first document of the array at `iter`.
std::string first_errmsg(bson_iter_t* iter) {
  bson_iter_t element;
  if (!bson_iter_recurse(iter, &element)) return kUnknownError;
  // Elements that are not documents are skipped, but the first readable document decides: if it
  // has no errmsg, the result is "Unknown error" even when a later one has a text.
  while (bson_iter_next(&element)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&element)) continue;
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&element, &length, &data);
    bson_t entry;
    if (bson_init_static(&entry, data, length)) return errmsg_of(&entry);
  }
  return kUnknownError;
}

// For failures found in a reply; the message may quote server text, so it is redacted here for all
// callers.
AppError command_error(std::string message) {
  return AppError(AppErrorKind::QUERY_001, "MongoDB command error: " + redact_secrets(message));
}

// Gives each refusal its own error, because the remedies differ: a larger cap, a smaller
// selection, or simply running the next command after a deadline.
AppError refused_read_error(const MongoRefusedRead& refused) {
  switch (refused.reason) {
    case MongoRefusedRead::Reason::Cancelled:
      return AppError::from_kind(AppErrorKind::QUERY_002);
    case MongoRefusedRead::Reason::Deadline:
      return AppError(
          AppErrorKind::CONN_011,
          fmt::format("Connection lost - the MongoDB server sent no reply within {} ms; the connection "
                      "was closed and the next command opens a new one",
                      refused.waited.count()));
    case MongoRefusedRead::Reason::OverCap:
      return AppError(AppErrorKind::QUERY_001,
                      fmt::format("The MongoDB result is larger than the connection's result cap ({} bytes): "
                                  "select fewer documents or fields, or raise maxResultBytes in the "
                                  "connection's options; the connection to it was closed",
                                  refused.cap));
    case MongoRefusedRead::Reason::OverValueCap:
      return AppError(
          AppErrorKind::QUERY_001,
          fmt::format("The MongoDB reply holds a value larger than the connection's value cap ({} "
                      "bytes): leave that field out (a projection), or raise maxValueBytes in the "
                      "connection's options; the connection to it was closed",
                      refused.cap));
    // Leaves the switch for the return below, which reports the detail recorded with the refusal.
    case MongoRefusedRead::Reason::Malformed:
      break;
  }
  return AppError(AppErrorKind::QUERY_001, "The MongoDB server sent a malformed reply (" + refused.detail +
                                               "); the connection to it was closed");
}

}  // namespace

// Empty means the failure was not one of connection, and the caller picks its own error or carries
// on.
std::optional<AppError> mongo_connection_lost_error(const bson_error_t& error) {
  // After a refused read the driver may report the failure as one of server selection.
  if (error.domain == MONGOC_ERROR_STREAM || error.domain == MONGOC_ERROR_SERVER_SELECTION) {
    if (auto refused = take_refused_read()) return refused_read_error(*refused);
    return connection_lost_error();
  }
  return std::nullopt;
}

AppError mongo_error(AppErrorKind kind, std::string_view prefix, const bson_error_t& error,
                     bool connection_rule) {
  // Runs whatever connection_rule says: a cancelled read is reported as a cancel even by callers
  // that pass false to keep their own prefix for a lost connection.
  if (error.domain == MONGOC_ERROR_STREAM || error.domain == MONGOC_ERROR_SERVER_SELECTION) {
    if (auto refused = take_refused_read()) return refused_read_error(*refused);
  }
  if (connection_rule) {
    if (auto lost = mongo_connection_lost_error(error)) return *lost;
  }
  return AppError(kind, std::string(prefix) + redact_secrets(error.message));
}

AppError mongo_driver_error(const bson_error_t& error) {
  return mongo_error(AppErrorKind::QUERY_001, "MongoDB command failed: ", error);
}

// Checks in order of weight: "ok" first, then writeErrors, then writeConcernError. The last two
// matter because the server can answer ok: 1 for a write that failed in part.
void check_mongo_reply(const bson_t* reply) {
  bson_iter_t iter;
  // The driver counts a reply without a readable "ok" as a success; nothing shows it is one.
  if (!bson_iter_init_find(&iter, reply, "ok")) {
    throw command_error("the server's reply has no \"ok\" field, so it is not known whether the command ran");
  }
  if (!BSON_ITER_HOLDS_NUMBER(&iter) && !BSON_ITER_HOLDS_BOOL(&iter)) {
    throw command_error(fmt::format("the server's reply has an \"ok\" field of type {}, not a number",
                                    bson_type_display_name(bson_iter_type(&iter))));
  }
  // Brings the numeric types and booleans to one double, so true, 1 and 1.0 all count as success.
  const double ok =
      BSON_ITER_HOLDS_BOOL(&iter) ? (bson_iter_bool(&iter) ? 1.0 : 0.0) : bson_iter_as_double(&iter);
  // Written as a negated equality so that NaN, which compares unequal to everything, is a failure
  // too.
  if (!(ok == 1.0)) throw command_error(errmsg_of(reply));
  if (bson_iter_init_find(&iter, reply, "writeErrors") && BSON_ITER_HOLDS_ARRAY(&iter)) {
    bson_iter_t probe;
    // An empty writeErrors array is no failure. `probe` does the looking, which leaves `iter` on
    // the array for first_errmsg to enter again.
    if (bson_iter_recurse(&iter, &probe) && bson_iter_next(&probe)) throw command_error(first_errmsg(&iter));
  }
  if (bson_iter_init_find(&iter, reply, "writeConcernError") && BSON_ITER_HOLDS_DOCUMENT(&iter)) {
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&iter, &length, &data);
    bson_t entry;
    // The presence of the document is enough to throw; its content only decides the text.
    throw command_error(bson_init_static(&entry, data, length) ? errmsg_of(&entry) : kUnknownError);
  }
}

}  // namespace quillmere
