#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// A server's host key: its SSH wire encoding (the public key blob) and the type name the blob
// starts with ("ssh-ed25519", "ecdsa-sha2-nistp256", ...; the curve is part of the name).
struct HostPublicKey {
  std::string type;
  std::string blob;
};

enum class KnownHostStatus { Match, Mismatch, Unknown, Revoked };

// `host` for port 22, else "[host]:port": how known_hosts names a server.
std::string known_host_pattern(std::string_view host, std::uint16_t port);

// "SHA256:" and the unpadded Base64 of the SHA-256 of the key blob (43 characters).
std::string host_key_fingerprint(const HostPublicKey& key);

// ~/.ssh/known_hosts, the home directory being HOME when set and not empty, else the account's
// home directory; none without either.
std::optional<std::filesystem::path> known_hosts_path();

// Whether a known_hosts host field (its first field, after any marker) names `host` (a
// known_host_pattern), by OpenSSH's rules: a comma-separated list of patterns with the wildcards
// '*' (any run of characters) and '?' (any one), compared without regard to ASCII case, each
// pattern possibly a hashed name "|1|salt|hash" (HMAC-SHA1 of the host under the salt); a pattern
// negated with '!' that matches makes the whole field miss, and negated patterns alone never match.
// "[host]:port" has no rule of its own: the brackets and the port are characters of the name.
bool host_field_matches(std::string_view field, std::string_view host);

// Looks the server up in the file (a missing or unreadable file holds no entries). Fields are
// separated by any run of blanks; the host field of every line, plain, "@revoked" or
// "@cert-authority", is matched with host_field_matches. An "@revoked" line that names the server
// and holds the key answers Revoked (its line number in `revoked_line`), whatever the other lines
// hold, so a key revoked by a pattern ("*", "*.example.org", "!db1,*") is refused for every host
// the pattern covers; "@cert-authority" lines are skipped (certificates are not supported). Lines
// that are not UTF-8 or whose key of a matching entry does not decode are skipped: the other lines
// decide. Any entry of the key's type holding another key is a mismatch, whatever other entries
// hold; else a match when one holds the key; else unknown.
KnownHostStatus lookup_known_host(const std::filesystem::path& file, std::string_view pattern,
                                  const HostPublicKey& key, std::size_t* revoked_line = nullptr);

// Appends "pattern type base64-blob" on a line of its own, creating ~/.ssh (0700) and the file as
// needed. Answers false on any failure (the caller goes on without the record).
bool append_known_host(const std::filesystem::path& file, std::string_view pattern, const HostPublicKey& key);

}  // namespace quillmere
