#include "providers/database/runtime/ssh/host_key_check.h"

#include <fmt/format.h>

namespace quillmere {

bool check_server_host_key(const SshClientHandler& handler, const HostPublicKey& key) {
  const std::string pattern = known_host_pattern(handler.host, handler.port);
  const auto file = known_hosts_path();
  std::size_t revoked_line = 0;
  const KnownHostStatus status =
      file ? lookup_known_host(*file, pattern, key, &revoked_line) : KnownHostStatus::Unknown;
  if (status == KnownHostStatus::Match) return true;
  if (status == KnownHostStatus::Revoked) {
    handler.rejection->record(fmt::format("host key for {}:{} is marked revoked in {} line {}", handler.host,
                                          handler.port, file->string(), revoked_line));
    return false;
  }
  if (status == KnownHostStatus::Mismatch) {
    handler.rejection->record(
        fmt::format("host key for {}:{} does not match the one recorded in known_hosts (possible "
                    "man-in-the-middle or key "
                    "rotation)",
                    handler.host, handler.port));
    return false;
  }
  if (!handler.prompter) {
    handler.rejection->record(
        fmt::format("host key for {}:{} is not in known_hosts and no trust prompt is available", handler.host,
                    handler.port));
    return false;
  }
  if (!handler.prompter->prompt(handler.host, handler.port, host_key_fingerprint(key))) {
    handler.rejection->record(fmt::format("host key for {}:{} was not trusted", handler.host, handler.port));
    return false;
  }
  if (file) append_known_host(*file, pattern, key);
  return true;
}

}  // namespace quillmere
