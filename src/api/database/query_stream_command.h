#pragma once

#include "api/command_args.h"
#include "host/app.h"
#include "support/json/json.h"

namespace quillmere::services {
class Services;
}

namespace quillmere::api {

// db_queries_execute_stream: the result travels as events on the "onEvent" channel; the reply is
// null once the stream started, whatever its outcome.
Json execute_stream(const CommandArgs& args, services::Services& services, const host::AppHandle& app);

}  // namespace quillmere::api
