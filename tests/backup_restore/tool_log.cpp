/*
 * Links stub scripts under the names of real tools and parses the log they write into one record
 * per run. The log is line-based: a prefix names the field and "end" closes the run.
 */
#include "backup_restore/tool_log.h"

#include <fstream>

namespace quillmere::testing {

std::filesystem::path link_tool_peer(const std::filesystem::path& dir, const std::string& name,
                                     const std::string& script) {
  std::filesystem::create_directories(dir);
  auto link = dir / name;
  // Throws if the link already exists, so each name can be linked once per directory.
  std::filesystem::create_symlink(std::filesystem::path(QM_SOURCE_DIR) / "tests/peers/tools" / script, link);
  return link;
}

std::vector<ToolRun> read_tool_log(const std::filesystem::path& log) {
  std::vector<ToolRun> runs;
  std::ifstream in(log);
  std::string line;
  ToolRun run;
  while (std::getline(in, line)) {
    if (line.starts_with("tool:")) {
      // Starts from a fresh record, so nothing carries over from the previous run.
      run = ToolRun{.tool = line.substr(5)};
    } else if (line.starts_with("arg:")) {
      run.args.push_back(line.substr(4));
    } else if (line.starts_with("env:")) {
      run.env_names.push_back(line.substr(4));
    } else if (line.starts_with("pwd:")) {
      run.password_set = line == "pwd:set";
    } else if (line.starts_with("stdin:")) {
      run.stdin_text = line.substr(6);
    } else if (line.starts_with("config-mode:")) {
      run.config_mode = line.substr(12);
    } else if (line.starts_with("config:")) {
      run.config_lines.push_back(line.substr(7));
    } else if (line == "end") {
      // Only a closed run is stored; one whose tool stopped before writing "end" is left out.
      runs.push_back(run);
    } else if (!run.args.empty()) {
      run.args.back() += "\n" + line;  // an argument holding a line feed
    }
  }
  return runs;
}

}  // namespace quillmere::testing
