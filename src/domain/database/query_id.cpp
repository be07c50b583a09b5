/*
 * Each id draws a new random UUID; no counter is shared.
 */
#include "domain/database/query_id.h"

#include "support/crypto/uuid.h"

namespace quillmere {

QueryId own_query_id() { return "quillmere-" + random_uuid_v4(); }

}  // namespace quillmere
