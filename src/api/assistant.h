#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The AI provider commands: assistant_provider_configs_create, _list and _delete,
// assistant_provider_models_list, assistant_provider_test_connection, and the Copilot sign-in
// (assistant_copilot_start_device_flow, assistant_copilot_poll_authorization).
void register_assistant_provider_commands(CommandTable& table);

}  // namespace quillmere::api
