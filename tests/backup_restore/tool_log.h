#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {

// One run recorded by tests/peers/tools/tool_log.sh, mysql_stub.sh or mongo_stub.sh.
struct ToolRun {
  std::string tool;
  std::vector<std::string> args;
  std::vector<std::string> env_names;
  bool password_set = false;               // the stub saw MYSQL_PWD
  std::optional<std::string> stdin_text;   // what the shell stub read
  std::optional<std::string> config_mode;  // the --config file's octal mode, as stat shows it
  std::vector<std::string> config_lines;
};

// `dir`/`name` as a symbolic link to the script of tests/peers/tools; answers the link's path.
std::filesystem::path link_tool_peer(const std::filesystem::path& dir, const std::string& name,
                                     const std::string& script);

// The runs recorded in the log file, in order.
std::vector<ToolRun> read_tool_log(const std::filesystem::path& log);

}  // namespace quillmere::testing
