#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error/app_error.h"

namespace quillmere {

// The container that serves a local database port, for the engines whose server writes its backup
// files where it runs. Each operation runs the `docker` program found on PATH and blocks until it
// has exited.

// True for an empty host and exactly "localhost", "127.0.0.1", "0.0.0.0" or "::1" (no case folding,
// no name resolution).
bool is_local_host(std::string_view host);

// The container to use: a typed name when `copy_to_host` is set and the name is not blank;
// otherwise, for a local host, the one container whose `docker ps` line publishes `port` (none
// when Docker is missing, slow, failing, or lists zero or several). Throws `kind` for a typed
// name Docker would not accept, since it is handed to `docker exec` and `docker cp`.
std::optional<std::string> docker_container_for_port(const std::optional<std::string>& container_name,
                                                     bool copy_to_host, const std::string& host,
                                                     std::uint16_t port, bool local, AppErrorKind kind);

// The names in `docker ps --format '{{.Names}}\t{{.Ports}}'` output whose ports publish `port`
// (":port->"), in order, each once.
std::vector<std::string> containers_publishing(const std::string& ps_output, std::uint16_t port);

// `docker cp source destination`. Throws `kind`: "Failed to run `docker cp`: {}" when it cannot
// run, "`docker cp` failed: {}" with its trimmed standard error when it exits non-zero.
void docker_cp(const std::string& source, const std::string& destination, AppErrorKind kind);

// `docker exec -u 0 container args...`, for clean-up: whatever happens is ignored.
void docker_exec_as_root(const std::string& container, const std::vector<std::string>& args);

// "container:path", the form `docker cp` reads as a path inside the container.
std::string container_path(const std::string& container, const std::string& path);
// `path` made absolute, so `docker cp` never reads a local name holding ":" as a container path.
std::string host_path(const std::string& path);

}  // namespace quillmere
