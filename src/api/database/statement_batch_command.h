/*
 * Declares the command handler that runs several statements as one batch and replies with ready
 * text.
 */
#pragma once

#include "api/command_args.h"
#include "host/message.h"

namespace quillmere::services {
class Services;
}

namespace quillmere::api {

// db_queries_execute_in_transaction: {"success", "results", "error"}.
host::Reply execute_in_transaction(const CommandArgs& args, services::Services& services);

}  // namespace quillmere::api
