#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace quillmere::testing {

// The top-level argument keys each command's api file reads (`required<T>("key")`,
// `optional<T>("key")`), by command name. A file that registers no command (a helper of its
// folder's handlers) lends its keys to every command registered in the same folder. Read from the
// sources so that a key added to a handler is swept without editing the sweep.
std::map<std::string, std::set<std::string>> command_keys_in_sources(const std::filesystem::path& api_dir);

}  // namespace quillmere::testing
