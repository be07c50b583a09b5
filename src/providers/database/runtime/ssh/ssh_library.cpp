// libssh, loaded on the first SSH tunnel of a run.

#include "providers/database/runtime/ssh/ssh_library.h"

#include "support/runtime/deferred_library.h"

// Every function of libssh.so.4 the program calls.
#define QM_LIBSSH_FUNCTIONS(X)     \
  X(ssh_channel_close)             \
  X(ssh_channel_free)              \
  X(ssh_channel_is_closed)         \
  X(ssh_channel_is_eof)            \
  X(ssh_channel_is_open)           \
  X(ssh_channel_new)               \
  X(ssh_channel_open_forward)      \
  X(ssh_channel_poll)              \
  X(ssh_channel_read_nonblocking)  \
  X(ssh_channel_send_eof)          \
  X(ssh_channel_window_size)       \
  X(ssh_channel_write)             \
  X(ssh_connect)                   \
  X(ssh_disconnect)                \
  X(ssh_event_add_session)         \
  X(ssh_event_dopoll)              \
  X(ssh_event_free)                \
  X(ssh_event_new)                 \
  X(ssh_event_remove_session)      \
  X(ssh_free)                      \
  X(ssh_get_error)                 \
  X(ssh_get_fd)                    \
  X(ssh_get_server_publickey)      \
  X(ssh_get_status)                \
  X(ssh_is_connected)              \
  X(ssh_key_free)                  \
  X(ssh_key_type_from_name)        \
  X(ssh_new)                       \
  X(ssh_options_set)               \
  X(ssh_pki_export_pubkey_base64)  \
  X(ssh_pki_import_privkey_base64) \
  X(ssh_pki_import_pubkey_base64)  \
  X(ssh_send_keepalive)            \
  X(ssh_string_free_char)          \
  X(ssh_userauth_agent)            \
  X(ssh_userauth_password)         \
  X(ssh_userauth_publickey)

namespace quillmere {

// Applies the list above to libssh.so.4 and names the loader, load_libssh. connect_session calls
// that loader before it starts the connection clock and before ssh_new, so loading does not use up
// the connection timeout. The list serves the whole program, not just the tunnel: the login code
// takes the ssh_userauth functions from it and the key blob code the public key import and export.
// A libssh function the program starts to call needs its own X entry, with a trailing backslash on
// each line but the last.
QM_DEFERRED_LIBRARY("libssh.so.4", "libssh-4", QM_LIBSSH_FUNCTIONS, nullptr, load_libssh)

}  // namespace quillmere
