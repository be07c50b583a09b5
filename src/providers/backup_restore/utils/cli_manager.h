#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillmere {

struct ProcessOutput;

// Finds the command-line tools of the backup engines and remembers what it found. One manager
// lives as long as the application and is shared by every engine; each map has its own lock,
// held only for one read or write (never while a process runs or the file system is probed).
class CliToolManager {
 public:
  // Managed tools live in `tools_base_dir`/tools: unversioned ones directly, versioned ones in
  // "{lookup name}-{major}" folders (such as postgresql-16).
  explicit CliToolManager(std::filesystem::path tools_base_dir);

  const std::filesystem::path& tools_base_dir() const { return tools_base_dir_; }
  std::filesystem::path tools_dir() const { return tools_base_dir_ / "tools"; }

  // Stores the user's executable for a kind's tool, replacing an earlier one.
  void set_custom_tool_path(const std::string& kind, const std::string& tool, const std::string& path);
  std::optional<std::string> custom_tool_path(const std::string& kind, const std::string& tool) const;
  void remove_custom_tool_path(const std::string& kind, const std::string& tool);
  // Every stored path as ("{kind}:{tool}", path), in key order.
  std::vector<std::pair<std::string, std::string>> custom_tool_paths() const;
  // Forgets the cached lookups of the tool for the kind, unversioned and versioned.
  void invalidate_tool_cache(const std::string& kind, const std::string& tool);
  // Forgets every cached lookup (the stored paths stay), so new installs are found.
  void clear_tool_cache();

  std::optional<std::filesystem::path> cached(const std::string& key) const;
  void remember(const std::string& key, const std::filesystem::path& path);

 private:
  const std::filesystem::path tools_base_dir_;
  mutable std::shared_mutex resolved_mutex_;
  std::map<std::string, std::filesystem::path> resolved_tools_;  // guarded by resolved_mutex_
  mutable std::shared_mutex custom_mutex_;
  std::map<std::string, std::string> custom_tool_paths_;  // guarded by custom_mutex_
};

// The tool's executable for the lookup name (a kind or a server flavour), for the server's major
// version when given: a cached result, the user's path when it exists, the managed tools (the
// versioned folder, the folder itself, without a version the highest-numbered folder), `which`,
// then /opt/homebrew/bin, /usr/local/bin and /usr/bin. Throws BACKUP_003 "CLI tool '{}' not found
// for {}" and nothing else; a failure is not cached.
std::filesystem::path locate_cli_tool(CliToolManager& manager, const std::string& kind,
                                      const std::string& tool, std::optional<std::uint32_t> server_major);

// dir/tool when the file system can describe it (no executable check).
std::optional<std::filesystem::path> find_tool_in_dir(const std::filesystem::path& dir,
                                                      const std::string& tool);

// Runs the tool with the single argument "--version", killed after 10 s (output.timed_out).
// Throws what run_tool_process throws.
ProcessOutput run_tool_version(const std::filesystem::path& path);

// The version the tool prints for --version, or none. Never throws.
std::optional<std::string> probe_tool_version(const std::filesystem::path& path, const std::string& tool);

// The first dotted version on the first line naming the tool or one of its marker words, else the
// first dotted version anywhere, else none.
std::optional<std::string> parse_tool_version(const std::string& text, const std::string& tool);

}  // namespace quillmere
