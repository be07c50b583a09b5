#pragma once

#include <filesystem>
#include <string>

struct ssh_session_struct;

namespace quillmere {

struct SSHTunnelConfig;

// Logs the connected, host-key-checked session in as the tunnel's user by its method: the
// password; the private key (a non-empty path wins over an inline key; OpenSSH, PEM, PKCS#8 and
// PuTTY .ppk keys); or the agent's plain keys in the agent's order. Blocks. Throws AppError
// SSH_001 with the message of the failure.
void ssh_authenticate(ssh_session_struct* session, const SSHTunnelConfig& tunnel);

// A path beginning with "~/" under HOME, else USERPROFILE; any other path as written.
std::filesystem::path expand_key_path(const std::string& path);

}  // namespace quillmere
