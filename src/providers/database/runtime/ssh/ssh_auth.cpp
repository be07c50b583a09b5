/*
 * Logs a connected session in by the tunnel's method, with libssh doing the exchange. The key path
 * gathers the key text from a file or from the configuration, decodes it into an owned libssh key
 * and offers that to the server; the password and agent paths call libssh directly. Reasons found
 * while reading or decoding a key travel as std::runtime_error or as an error code and are turned
 * into an SSH_001 AppError by the step that knows which source the key came from. Buffers that
 * hold key text here are wiped when they go out of scope.
 */
#include "providers/database/runtime/ssh/ssh_auth.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "domain/connections/connection_config.h"
#include "providers/database/runtime/ssh/agent_identities.h"
#include "providers/database/runtime/ssh/ppk_key.h"
#include "providers/database/runtime/ssh/ssh_handles.h"
#include "support/error/app_error.h"
#include "support/text/utf8_validate.h"

namespace quillmere {

namespace {

constexpr char kAuthenticationError[] = "SSH authentication error";
// Far above any private key (an RSA 16384-bit key file is about 13 KiB).
constexpr off_t kMaxKeyFileBytes = 1 << 20;

[[noreturn]] void fail(std::string message) { throw AppError(AppErrorKind::SSH_001, std::move(message)); }

// Wipes the key text it holds when it goes away.
struct SecretBuffer {
  std::string text;
  ~SecretBuffer() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Turns the result of a password or key login into a return or a throw. Only SSH_AUTH_ERROR
// carries the session's error text; every other result but success, a partial success included,
// counts as a rejection.
void finish(ssh_session session, int result, std::string_view what) {
  if (result == SSH_AUTH_SUCCESS) return;
  if (result == SSH_AUTH_ERROR) fail(fmt::format("{}: {}", what, ssh_error_text(session)));
  fail("SSH authentication rejected (check username and credentials)");
}

// Decodes a key text with libssh, PuTTY files first turned into the OpenSSH form. Throws
// std::runtime_error with the reason.
SshKeyPtr decode_private_key(const std::string& text, const std::optional<std::string>& passphrase) {
  SecretBuffer converted;
  if (is_ppk_key(text)) converted.text = ppk_to_openssh_key(text, passphrase);
  // An empty conversion means the text was not a PuTTY file, so libssh gets the original text. The
  // reference avoids a further copy of the secret.
  const std::string& key_text = converted.text.empty() ? text : converted.text;
  ssh_key raw = nullptr;
  // A converted PuTTY key is already unencrypted, its passphrase having been used in the
  // conversion, so libssh gets a passphrase only for a key passed on as written.
  const char* secret = converted.text.empty() && passphrase ? passphrase->c_str() : nullptr;
  if (ssh_pki_import_privkey_base64(key_text.c_str(), secret, nullptr, nullptr, &raw) != SSH_OK || !raw) {
    throw std::runtime_error(
        passphrase
            ? "the key could not be decoded (wrong passphrase, or not a supported private key format)"
            : "the key could not be decoded (it may need a passphrase, or is not a supported private key "
              "format)");
  }
  return SshKeyPtr(raw);
}

SshKeyPtr load_key_file(const std::string& configured, const std::optional<std::string>& passphrase) {
  const auto path = expand_key_path(configured);
  // Messages name the path as the user configured it, not the expanded one.
  const auto load_error = [&](const std::string& reason) {
    return fmt::format("Failed to load SSH private key from {}: {}", configured, reason);
  };
  // Opened without blocking (a FIFO would wait for a writer) and checked to be a regular file
  // before anything is read: "/dev/zero" or a directory would be read for ever or fail obscurely.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fail(load_error(std::system_category().message(errno)));
  // Closes the descriptor on every way out, the throws of fail() included.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(load_error(std::system_category().message(errno)));
  if (!S_ISREG(st.st_mode)) fail(load_error("not a regular file"));
  // Checked before the resize below, so the file's size never sets an unbounded allocation. A file
  // of exactly 1048576 bytes still passes.
  if (st.st_size > kMaxKeyFileBytes) {
    fail(load_error(
        fmt::format("the file is larger than {} bytes, which no private key is", kMaxKeyFileBytes)));
  }
  SecretBuffer text;
  text.text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  // One read may return less than was asked for, so reading goes on until the size fstat gave is
  // reached. An interrupted read is repeated. Bytes added to the file since fstat are not read.
  while (done < text.text.size()) {
    const ssize_t n = ::read(fd, text.text.data() + done, text.text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(load_error(std::system_category().message(errno)));
    // The file became shorter after fstat; the resize below then drops the unread tail, which
    // would otherwise reach the decoder as zero bytes.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.text.resize(done);
  if (utf8_error(text.text)) fail(load_error("stream did not contain valid UTF-8"));
  try {
    return decode_private_key(text.text, passphrase);
  } catch (const std::runtime_error& e) {
    // Adds the configured path to the decoder's reason and makes it the AppError callers expect.
    fail(load_error(e.what()));
  }
}

void authenticate_with_password(ssh_session session, const SSHTunnelConfig& tunnel) {
  if (!tunnel.password) fail("SSH password auth selected but no password was provided");
  finish(session, ssh_userauth_password(session, tunnel.username.c_str(), tunnel.password->c_str()),
         kAuthenticationError);
}

void authenticate_with_key(ssh_session session, const SSHTunnelConfig& tunnel) {
  SshKeyPtr key;
  // An empty path counts as not set, so a configuration with an empty path and an inline key uses
  // the inline key.
  if (tunnel.private_key_path && !tunnel.private_key_path->empty()) {
    key = load_key_file(*tunnel.private_key_path, tunnel.passphrase);
  } else if (tunnel.private_key && !tunnel.private_key->empty()) {
    try {
      key = decode_private_key(*tunnel.private_key, tunnel.passphrase);
    } catch (const std::runtime_error& e) {
      fail(fmt::format("Failed to parse SSH private key: {}", e.what()));
    }
  } else {
    fail("SSH key auth selected but no private key was provided");
  }
  // libssh chooses the RSA signature hash from the server's server-sig-algs (rsa_signature_hash.h).
  finish(session, ssh_userauth_publickey(session, tunnel.username.c_str(), key.get()), kAuthenticationError);
}

void authenticate_with_agent(ssh_session session, const SSHTunnelConfig& tunnel) {
  // Our own listing tells an absent agent, a failed listing, an empty agent and an agent of
  // certificates only apart; libssh then offers the agent's keys in order and has the agent sign.
  const AgentListing listing = list_agent_identities();
  switch (listing.outcome) {
    case AgentListing::Outcome::NoAgent:
      fail("No SSH agent available (is SSH_AUTH_SOCK set?): " + listing.error);
    case AgentListing::Outcome::ListFailed:
      fail("Failed to list SSH agent identities: " + listing.error);
    case AgentListing::Outcome::Listed:
      break;
  }
  if (listing.identities.empty()) fail("SSH agent has no identities loaded");
  bool any_plain = false;
  // One identity that is not a certificate is enough to try the agent. With certificates only,
  // libssh is not called and the login ends in the rejection below.
  for (const auto& identity : listing.identities) any_plain = any_plain || !identity.certificate();
  if (any_plain) {
    const int result = ssh_userauth_agent(session, tunnel.username.c_str());
    if (result == SSH_AUTH_SUCCESS) return;
    if (result == SSH_AUTH_ERROR)
      fail(fmt::format("SSH agent authentication error: {}", ssh_error_text(session)));
  }
  fail("SSH agent authentication rejected (no identity accepted)");
}

}  // namespace

std::filesystem::path expand_key_path(const std::string& path) {
  // Only the exact prefix "~/" is expanded; "~" alone and "~name/key" come back unchanged. With
  // HOME=/home/u, "~/.ssh/id" leaves ".ssh/id" after substr(2) and gives "/home/u/.ssh/id".
  if (path.size() < 2 || path.compare(0, 2, "~/") != 0) return path;
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home) return path;
  return std::filesystem::path(home) / path.substr(2);
}

// Failures must leave here as AppError: connect_session catches that type to put its own reason, a
// timeout or an abort, in place of the message when the shut-down socket was the real cause.
void ssh_authenticate(ssh_session session, const SSHTunnelConfig& tunnel) {
  switch (tunnel.auth_method) {
    case SshAuthMethod::Password:
      return authenticate_with_password(session, tunnel);
    case SshAuthMethod::PrivateKey:
      return authenticate_with_key(session, tunnel);
    case SshAuthMethod::Agent:
      return authenticate_with_agent(session, tunnel);
  }
}

}  // namespace quillmere
