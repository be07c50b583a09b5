#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// One command: its name and arguments, each any bytes.
using RespCommand = std::vector<std::string>;

// Appends `command` to `out` as a RESP array of bulk strings, so every word reaches the server
// as exactly one argument whatever bytes it holds.
void resp_encode_command(std::string& out, const RespCommand& command);
// The same for words the caller holds, without a command of its own copies of them.
void resp_encode_command(std::string& out, std::initializer_list<std::string_view> words);

}  // namespace quillmere
