#pragma once

#include "api/command_table.h"

namespace quillmere::app {

// The whole command set: every area's commands, registered by the area's own api file.
api::CommandTable build_command_table();

}  // namespace quillmere::app
