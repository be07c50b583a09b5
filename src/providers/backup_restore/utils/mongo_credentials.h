#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

// A MongoDB connection URI taken apart so that no secret reaches a tool's command line (or the
// driver's URI parser). The secrets are wiped when the parts go away.
struct MongoCredentials {
  ~MongoCredentials();

  std::string uri;  // without the password and without tlsCertificateKeyFilePassword
  std::optional<std::string> password;
  std::optional<std::string> tls_key_password;
};

// Throws BACKUP_008 for a URI that is neither mongodb:// nor mongodb+srv://. The texts that held a
// secret on the way are wiped.
MongoCredentials split_mongo_credentials(const std::string& uri);

// Percent-decoded, or the text unchanged when the decoded bytes are not UTF-8.
std::string percent_decode_component(std::string_view text);

// Owns a private credentials file and removes it when it goes out of scope, whatever way the
// operation ends; removal errors are ignored. Move-only.
class CredentialsFile {
 public:
  CredentialsFile() = default;
  explicit CredentialsFile(std::string path) : path_(std::move(path)) {}
  CredentialsFile(CredentialsFile&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}
  CredentialsFile& operator=(CredentialsFile&& other) noexcept;
  ~CredentialsFile() { remove(); }

  std::optional<std::string> path() const {
    return path_.empty() ? std::nullopt : std::optional<std::string>(path_);
  }
  // Deletes the file now (once the tool has exited).
  void remove();

 private:
  std::string path_;  // empty: no file
};

// The tools' YAML configuration file with the password and the TLS key passphrase, in the system's
// temporary directory, created exclusively with mode 0600 in the same call (no window in which
// another user could open it). Each secret is a double-quoted scalar, every byte but printable ASCII
// escaped. No file when neither secret is present and non-empty. Throws BACKUP_008 for a secret
// that is not UTF-8, and when the file cannot be created or written (the partial file is removed).
CredentialsFile write_mongo_credentials_file(const std::optional<std::string>& password,
                                             const std::optional<std::string>& tls_key_password);

// Deletes the file; ignores every error.
void remove_credentials_file(const std::optional<std::string>& path);

// The URI, "--password" when there is one (mongosh then reads it from standard input), "--quiet",
// "--eval" and the script.
std::vector<std::string> mongosh_args(const std::string& uri, bool has_password, const std::string& script);

}  // namespace quillmere
