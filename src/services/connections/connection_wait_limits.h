#pragma once

#include "domain/connections/connection_config.h"
#include "domain/database/provider_connection_config.h"

namespace quillmere {

// The connection's own wait limits and reply caps, from its stored options (whole positive
// numbers): "serverReplyDeadlineMs", "cancelAnswerBoundMs", "statementTimeoutMs",
// "maxValueBytes", "maxResultBytes". An option that is absent, or not such a number, leaves the
// default in place.
void apply_connection_wait_limits(const ConnectionConfig& config, ProviderConnectionConfig& out);

}  // namespace quillmere
