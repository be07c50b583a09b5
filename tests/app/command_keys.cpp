/*
 * Finds out which argument keys go with which command by running regular expressions over the .cpp
 * files of a directory tree. A first pass reads each file and gives its keys to the commands it
 * registers, or to its folder if it registers none; a second pass hands the folder's keys to that
 * folder's commands.
 */
#include "app/command_keys.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace quillmere::testing {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the first capture group of each match, so a pattern passed here needs one.
std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    out.push_back((*it)[1].str());
  return out;
}

}  // namespace

std::map<std::string, std::set<std::string>> command_keys_in_sources(const std::filesystem::path& api_dir) {
  static const std::regex command(R"re((?:add_\w+\(\s*table,\s*|table\.add\(\s*)"(\w+)")re");
  // The template argument is optional and may hold no parentheses: `required<std::string>("id")`
  // and `optional("id")` both give id.
  static const std::regex key(R"re((?:required|optional)(?:<[^()]*>)?\(\s*"(\w+)")re");
  struct Folder {
    std::vector<std::string> commands;
    std::set<std::string> shared_keys;  // from files that register nothing
  };
  std::map<std::filesystem::path, Folder> folders;
  std::map<std::string, std::set<std::string>> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(api_dir)) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string text = read_file(entry.path());
    const auto commands = matches(text, command);
    const auto keys = matches(text, key);
    Folder& folder = folders[entry.path().parent_path()];
    if (commands.empty()) folder.shared_keys.insert(keys.begin(), keys.end());
    for (const auto& name : commands) {
      // Keys aren't traced to a single handler: with two commands in one file, each gets all the
      // keys of that file.
      out[name].insert(keys.begin(), keys.end());
      folder.commands.push_back(name);
    }
  }
  // Has to wait until the walk is over, because directory order is unspecified and a helper file
  // may come after the commands it serves.
  for (const auto& [path, folder] : folders)
    for (const auto& name : folder.commands)
      out[name].insert(folder.shared_keys.begin(), folder.shared_keys.end());
  return out;
}

}  // namespace quillmere::testing
