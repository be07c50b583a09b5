#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The commands that ask the maker's web service: updates_get_behind, feedback_submit and promo_get.
void register_online_service_commands(CommandTable& table);

}  // namespace quillmere::api
