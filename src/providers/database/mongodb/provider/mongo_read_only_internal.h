#pragma once

#include <optional>
#include <string>

#include "providers/database/mongodb/command/bson_document.h"

namespace quillmere {

// What a read-only connection may send, judged by the command document itself as it goes to the
// server: a known read (find, an aggregate whose "pipeline" has no "$out" or "$merge" stage,
// count, distinct, the cursor, listing, statistics and handshake commands, an explain of any of
// these) passes; anything else throws QUERY_010 naming `connection_name` before it is sent (DDL
// for the commands that create, drop or rename collections, indexes and databases, Write for
// every other one, unknown commands included).
void refuse_sent_write(const BsonDocument& command, const std::string& connection_name);

}  // namespace quillmere
