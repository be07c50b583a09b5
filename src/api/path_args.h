#pragma once

#include <string>
#include <string_view>

#include "api/command_args.h"

namespace quillmere::api {

// A required file system path argument. Every system call ends a path at its first NUL byte, so a
// path holding one would name another file than the one given: it is refused with IMPORT_002
// "{action}: the path contains a NUL byte". Every command that takes a path reads it here.
std::string required_path(const CommandArgs& args, std::string_view key, std::string_view action);
// The same check of a path read inside another argument.
void check_path(const std::string& path, std::string_view action);

}  // namespace quillmere::api
