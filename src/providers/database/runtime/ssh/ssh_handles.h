#pragma once

// libssh handles owned by unique_ptr. Include only from .cpp files: it pulls in libssh.h.

#include <libssh/libssh.h>

#include <memory>
#include <string>

#include "providers/database/runtime/ssh/known_hosts.h"

namespace quillmere {

struct SshSessionFree {
  void operator()(ssh_session session) const {
    if (!session) return;
    ssh_disconnect(session);
    ssh_free(session);
  }
};
struct SshKeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
struct SshChannelFree {
  void operator()(ssh_channel channel) const {
    if (!channel) return;
    // Closing a channel the server never opened sends EOF for a channel it does not know, and
    // OpenSSH answers that by dropping the whole session.
    if (ssh_channel_is_open(channel)) ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
};
struct SshStringFree {
  void operator()(ssh_string text) const { ssh_string_free(text); }
};

using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionFree>;
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyFree>;
using SshChannelPtr = std::unique_ptr<ssh_channel_struct, SshChannelFree>;
using SshStringPtr = std::unique_ptr<ssh_string_struct, SshStringFree>;

// The public key blob of `key` with its type name; none when libssh cannot export it.
std::optional<HostPublicKey> ssh_public_key_of(ssh_key key);

// The session's last error text.
inline std::string ssh_error_text(ssh_session session) { return ssh_get_error(session); }

}  // namespace quillmere
