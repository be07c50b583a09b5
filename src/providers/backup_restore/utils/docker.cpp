#include "providers/backup_restore/utils/docker.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "providers/backup_restore/utils/process_runner.h"
#include "support/text/trim_space.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace {

constexpr auto kListLimit = std::chrono::seconds(3);

bool is_docker_name(std::string_view name) {
  const auto allowed = [](char c, bool first) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (!first && (c == '_' || c == '.' || c == '-'));
  };
  if (name.size() < 2) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!allowed(name[i], i == 0)) return false;
  }
  return true;
}

// Raises the flag unless finished in time; joined when the scope ends, however it ends.
class Deadline {
 public:
  Deadline(std::chrono::milliseconds limit, std::shared_ptr<std::atomic<bool>> flag)
      : thread_([this, limit, flag = std::move(flag)] {
          std::unique_lock lock(mutex_);
          if (!finished_.wait_for(lock, limit, [this] { return done_; })) flag->store(true);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;  // guarded by mutex_
  std::thread thread_;
};

// docker ps, or none when it cannot run, fails or outlives the limit (it is killed then).
std::optional<std::string> list_containers() {
  auto expired = std::make_shared<std::atomic<bool>>(false);
  Deadline deadline(kListLimit, expired);
  try {
    auto output = run_tool_process(ToolCommand{
        .program = "docker", .args = {"ps", "--format", "{{.Names}}\t{{.Ports}}"}, .cancel = expired});
    if (output.exit_code == 0) return utf8_lossy(output.stdout_text);
  } catch (const AppError&) {
  }
  return std::nullopt;
}

}  // namespace

bool is_local_host(std::string_view host) {
  return host.empty() || host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "::1";
}

std::optional<std::string> docker_container_for_port(const std::optional<std::string>& name, bool copy,
                                                     const std::string& host, std::uint16_t port, bool local,
                                                     AppErrorKind kind) {
  if (name && copy && !trim_space(*name).empty()) {
    if (!is_docker_name(*name)) {
      throw AppError(kind,
                     fmt::format("'{}' is not a Docker container name: use letters, digits, '_', '.' and "
                                 "'-', starting with a letter or digit.",
                                 *name));
    }
    return *name;
  }
  if (!local || !is_local_host(host)) return std::nullopt;
  const auto listing = list_containers();
  if (!listing) return std::nullopt;
  const std::string needle = fmt::format(":{}->", port);
  std::vector<std::string> candidates;
  std::string_view rest = *listing;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos || tab + 1 == line.size()) continue;
    if (line.substr(tab + 1).find(needle) == std::string_view::npos) continue;
    std::string candidate(trim_space(line.substr(0, tab)));
    if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
      candidates.push_back(std::move(candidate));
  }
  if (candidates.size() != 1) return std::nullopt;
  return candidates.front();
}

std::string container_path(const std::string& container, const std::string& path) {
  return container + ":" + path;
}

std::string host_path(const std::string& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

void docker_cp(const std::string& source, const std::string& destination, AppErrorKind kind) {
  ProcessOutput output;
  try {
    output = run_tool_process(ToolCommand{.program = "docker", .args = {"cp", source, destination}});
  } catch (const AppError& error) {
    throw AppError(kind, fmt::format("Failed to run `docker cp`: {}", error.message()));
  }
  if (output.exit_code != 0) {
    throw AppError(kind, fmt::format("`docker cp` failed: {}", trim_space(utf8_lossy(output.stderr_text))));
  }
}

void docker_exec_as_root(const std::string& container, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"exec", "-u", "0", container};
  command.insert(command.end(), args.begin(), args.end());
  try {
    run_tool_process(ToolCommand{.program = "docker", .args = command});
  } catch (const AppError&) {
  }
}

}  // namespace quillmere
