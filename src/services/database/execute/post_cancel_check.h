#pragma once

#include <memory>
#include <optional>
#include <string>

#include "providers/database/runtime/cancel_token.h"

namespace quillmere {

class DatabaseService;

// After a statement was given up because of a cancel, decides on a thread of its own what the
// cached column metadata of its connection is worth: it waits for the provider-side cancel to
// return (`cancel_done`), takes the connection's provider lock, pings, and drops the metadata a
// changing statement may have made stale. Gives up at the service's post-cancel deadline, and
// then drops everything of the connection. Returns at once; never throws.
void spawn_post_cancel_check(std::shared_ptr<DatabaseService> service, std::string connection_id,
                             std::string sql, std::optional<CancelToken> cancel_done);

}  // namespace quillmere
