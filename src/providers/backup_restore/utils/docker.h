#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error/app_error.h"

namespace quillmere {

// An empty host or exactly localhost, 127.0.0.1, 0.0.0.0 or ::1 (no case folding, no lookup).
bool is_local_host(std::string_view host);

// The container serving the port: a typed name when `copy` is set (it must be a Docker name,
// [A-Za-z0-9][A-Za-z0-9_.-]+, else `kind` is thrown: it lands in docker's argument vector), else,
// for a local host, the one container `docker ps` lists as publishing the port. None when Docker
// is missing, slow (3 s), or shows no or several candidates.
std::optional<std::string> docker_container_for_port(const std::optional<std::string>& name, bool copy,
                                                     const std::string& host, std::uint16_t port, bool local,
                                                     AppErrorKind kind);

// "container:path", the form docker cp reads as a path inside the container.
std::string container_path(const std::string& container, const std::string& path);
// The path made absolute, so that docker cp cannot read a local "a:b" as a container path.
std::string host_path(const std::string& path);

// docker cp source destination; either may be "container:path". Throws `kind` "Failed to run
// `docker cp`: {}" or "`docker cp` failed: {}" with docker's standard error.
void docker_cp(const std::string& source, const std::string& destination, AppErrorKind kind);

// docker exec -u 0 container args...; clean-up only, so every outcome is ignored.
void docker_exec_as_root(const std::string& container, const std::vector<std::string>& args);

}  // namespace quillmere
