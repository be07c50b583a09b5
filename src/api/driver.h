#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The driver commands: download_driver, driver_status and cancel_driver_download.
void register_driver_commands(CommandTable& table);

}  // namespace quillmere::api
