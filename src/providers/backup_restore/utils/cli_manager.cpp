#include "providers/backup_restore/utils/cli_manager.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <sstream>
#include <vector>

#include "providers/backup_restore/utils/process_runner.h"
#include "support/error/app_error.h"
#include "support/text/decimal_integer.h"
#include "support/text/trim_space.h"

namespace quillmere {
namespace fs = std::filesystem;

CliToolManager::CliToolManager(fs::path tools_base_dir) : tools_base_dir_(std::move(tools_base_dir)) {}

void CliToolManager::set_custom_tool_path(const std::string& kind, const std::string& tool,
                                          const std::string& path) {
  std::unique_lock lock(custom_mutex_);
  custom_tool_paths_[fmt::format("{}:{}", kind, tool)] = path;
}

std::optional<std::string> CliToolManager::custom_tool_path(const std::string& kind,
                                                            const std::string& tool) const {
  std::shared_lock lock(custom_mutex_);
  auto found = custom_tool_paths_.find(fmt::format("{}:{}", kind, tool));
  if (found == custom_tool_paths_.end()) return std::nullopt;
  return found->second;
}

void CliToolManager::remove_custom_tool_path(const std::string& kind, const std::string& tool) {
  std::unique_lock lock(custom_mutex_);
  custom_tool_paths_.erase(fmt::format("{}:{}", kind, tool));
}

std::vector<std::pair<std::string, std::string>> CliToolManager::custom_tool_paths() const {
  std::shared_lock lock(custom_mutex_);
  return {custom_tool_paths_.begin(), custom_tool_paths_.end()};
}

void CliToolManager::clear_tool_cache() {
  std::unique_lock lock(resolved_mutex_);
  resolved_tools_.clear();
}

void CliToolManager::invalidate_tool_cache(const std::string& kind, const std::string& tool) {
  const std::string unversioned = fmt::format("{}:{}", kind, tool);
  const std::string prefix = kind + ":";
  const std::string suffix = ":" + tool;
  std::unique_lock lock(resolved_mutex_);
  std::erase_if(resolved_tools_, [&](const auto& entry) {
    const std::string& key = entry.first;
    return key == unversioned ||
           (key.size() >= prefix.size() + suffix.size() && key.starts_with(prefix) && key.ends_with(suffix));
  });
}

std::optional<fs::path> CliToolManager::cached(const std::string& key) const {
  std::shared_lock lock(resolved_mutex_);
  auto found = resolved_tools_.find(key);
  if (found == resolved_tools_.end()) return std::nullopt;
  return found->second;
}

void CliToolManager::remember(const std::string& key, const fs::path& path) {
  std::unique_lock lock(resolved_mutex_);
  resolved_tools_[key] = path;
}

namespace {

// The file system can describe the entry (it exists, through any symbolic link).
bool describable(const fs::path& path) {
  std::error_code error;
  (void)fs::status(path, error);
  return !error;
}

}  // namespace

std::optional<fs::path> find_tool_in_dir(const fs::path& dir, const std::string& tool) {
  fs::path candidate = dir / tool;
  if (!describable(candidate)) return std::nullopt;
  return candidate;
}

namespace {

// The managed folders "{kind}-{number}", highest number first.
std::vector<fs::path> versioned_dirs(const fs::path& tools_dir, const std::string& kind) {
  std::vector<std::pair<std::uint32_t, fs::path>> found;
  std::error_code error;
  fs::directory_iterator it(tools_dir, error);
  if (error) return {};
  const std::string prefix = kind + "-";
  for (const auto& entry : it) {
    std::error_code type_error;
    if (!entry.is_directory(type_error)) continue;
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    auto number = parse_decimal_u64(std::string_view(name).substr(prefix.size()));
    if (!number || *number > std::numeric_limits<std::uint32_t>::max()) continue;
    found.emplace_back(static_cast<std::uint32_t>(*number), entry.path());
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> dirs;
  for (auto& [number, path] : found) dirs.push_back(std::move(path));
  return dirs;
}

std::optional<fs::path> which(const std::string& tool) {
  try {
    ProcessOutput output = run_tool_process(ToolCommand{.program = "which", .args = {tool}});
    if (output.exit_code != 0) return std::nullopt;
    std::string_view text = trim_space(output.stdout_text);
    std::string_view line = trim_space(text.substr(0, text.find('\n')));
    if (line.empty()) return std::nullopt;
    return fs::path(line);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

std::optional<fs::path> search(const CliToolManager& manager, const std::string& kind,
                               const std::string& tool, std::optional<std::uint32_t> server_major) {
  if (auto custom = manager.custom_tool_path(kind, tool); custom && describable(*custom))
    return fs::path(*custom);
  const fs::path tools = manager.tools_dir();
  if (server_major) {
    if (auto found = find_tool_in_dir(tools / fmt::format("{}-{}", kind, *server_major), tool)) return found;
  }
  if (auto found = find_tool_in_dir(tools, tool)) return found;
  if (!server_major) {
    for (const auto& dir : versioned_dirs(tools, kind)) {
      if (auto found = find_tool_in_dir(dir, tool)) return found;
    }
  }
  if (auto found = which(tool)) return found;
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) {
    if (auto found = find_tool_in_dir(dir, tool)) return found;
  }
  return std::nullopt;
}

}  // namespace

fs::path locate_cli_tool(CliToolManager& manager, const std::string& kind, const std::string& tool,
                         std::optional<std::uint32_t> server_major) {
  const std::string key =
      server_major ? fmt::format("{}:{}:{}", kind, *server_major, tool) : fmt::format("{}:{}", kind, tool);
  if (auto hit = manager.cached(key)) return *hit;
  auto found = search(manager, kind, tool, server_major);
  if (!found)
    throw AppError(AppErrorKind::BACKUP_003, fmt::format("CLI tool '{}' not found for {}", tool, kind));
  manager.remember(key, *found);
  return *found;
}

ProcessOutput run_tool_version(const fs::path& path) {
  // A tool that never exits must not hold a check (or a backup's tool probe) for ever.
  constexpr std::chrono::seconds kVersionLimit{10};
  return run_tool_process(
      ToolCommand{.program = path.string(), .args = {"--version"}, .time_limit = kVersionLimit});
}

std::optional<std::string> probe_tool_version(const fs::path& path, const std::string& tool) {
  try {
    ProcessOutput output = run_tool_version(path);
    if (output.timed_out) return std::nullopt;
    return parse_tool_version(output.stdout_text + output.stderr_text, tool);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::vector<std::string> marker_words(const std::string& tool) {
  if (tool == "psql" || tool == "pg_dump" || tool == "pg_restore") return {"pg_dump", "pg_restore", "psql"};
  if (tool == "mysql" || tool == "mysqldump" || tool == "mariadb" || tool == "mariadb-dump")
    return {"Ver", "Distrib"};
  return {"version"};
}

std::vector<std::string_view> lines_of(const std::string& text) {
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (true) {
    auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return lines;
}

}  // namespace

std::optional<std::string> parse_tool_version(const std::string& text, const std::string& tool) {
  static const RE2 kVersion(R"((\d+\.\d+(?:\.\d+)?))");
  const std::string tool_lower = ascii_lower(tool);
  std::vector<std::string> markers;
  for (auto& word : marker_words(tool)) markers.push_back(ascii_lower(word));
  const auto lines = lines_of(text);
  std::string match;
  for (std::string_view line : lines) {
    const std::string lower = ascii_lower(std::string(line));
    bool qualifies = lower.find(tool_lower) != std::string::npos ||
                     std::any_of(markers.begin(), markers.end(),
                                 [&](const std::string& m) { return lower.find(m) != std::string::npos; });
    if (qualifies && RE2::PartialMatch(line, kVersion, &match)) return match;
  }
  for (std::string_view line : lines) {
    if (RE2::PartialMatch(line, kVersion, &match)) return match;
  }
  return std::nullopt;
}

}  // namespace quillmere
