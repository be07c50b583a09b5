#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The file helpers: files_detect_format, files_reveal_in_folder, files_open_folder and files_exist.
// They read file status only; no file is opened.
void register_filesystem_commands(CommandTable& table);

}  // namespace quillmere::api
