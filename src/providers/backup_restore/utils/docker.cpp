#include "providers/backup_restore/utils/docker.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "providers/backup_restore/utils/process_runner.h"
#include "support/text/trim_space.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace {

constexpr auto kListingLimit = std::chrono::seconds(3);

// Docker's own rule for container names.
bool is_docker_name(std::string_view name) {
  const auto allowed = [](char c, bool first) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || (!first && (c == '_' || c == '.' || c == '-'));
  };
  if (name.size() < 2 || !allowed(name.front(), true)) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return allowed(c, false); });
}

// A run killed at its time limit (zero: none) reads as exit code -1.
ProcessOutput run_docker(std::vector<std::string> args, std::chrono::milliseconds limit = {}) {
  return run_tool_process(ToolCommand{.program = "docker", .args = std::move(args), .time_limit = limit});
}

}  // namespace

bool is_local_host(std::string_view host) {
  return host.empty() || host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "::1";
}

std::vector<std::string> containers_publishing(const std::string& ps_output, std::uint16_t port) {
  const std::string needle = fmt::format(":{}->", port);
  std::vector<std::string> names;
  std::string_view rest(ps_output);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos || tab + 1 == line.size()) continue;
    if (line.substr(tab + 1).find(needle) == std::string_view::npos) continue;
    std::string name(trim_space(line.substr(0, tab)));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::string> docker_container_for_port(const std::optional<std::string>& container_name,
                                                     bool copy_to_host, const std::string& host,
                                                     std::uint16_t port, bool local, AppErrorKind kind) {
  if (container_name && copy_to_host && !trim_space(*container_name).empty()) {
    if (!is_docker_name(*container_name)) {
      throw AppError(kind, fmt::format("'{}' is not a Docker container name: use letters, digits, '_', '.' "
                                       "and '-', starting with a letter or digit.",
                                       *container_name));
    }
    return container_name;
  }
  if (!local || !is_local_host(host)) return std::nullopt;
  ProcessOutput listing;
  try {
    listing = run_docker({"ps", "--format", "{{.Names}}\t{{.Ports}}"}, kListingLimit);
  } catch (const AppError&) {
    return std::nullopt;
  }
  if (listing.exit_code != 0) return std::nullopt;
  auto names = containers_publishing(listing.stdout_text, port);
  if (names.size() != 1) return std::nullopt;
  return names.front();
}

void docker_cp(const std::string& source, const std::string& destination, AppErrorKind kind) {
  ProcessOutput out;
  try {
    out = run_docker({"cp", source, destination});
  } catch (const AppError& e) {
    throw AppError(kind, fmt::format("Failed to run `docker cp`: {}", e.message()));
  }
  if (out.exit_code != 0) {
    throw AppError(kind, fmt::format("`docker cp` failed: {}", trim_space(utf8_lossy(out.stderr_text))));
  }
}

void docker_exec_as_root(const std::string& container, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"exec", "-u", "0", container};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    run_docker(std::move(argv));
  } catch (const AppError&) {
  }
}

std::string container_path(const std::string& container, const std::string& path) {
  return container + ":" + path;
}

std::string host_path(const std::string& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

}  // namespace quillmere
