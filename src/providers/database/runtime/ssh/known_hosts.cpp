#include "providers/database/runtime/ssh/known_hosts.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "providers/database/runtime/ssh/ssh_key_blob.h"
#include "support/crypto/base64.h"
#include "support/crypto/digest.h"
#include "support/text/utf8_validate.h"

namespace quillmere {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::optional<std::string> decode(std::string_view base64) {
  Base64Decoded decoded = base64_decode(base64);
  if (!decoded.error.empty()) return std::nullopt;
  return std::string(decoded.bytes.begin(), decoded.bytes.end());
}

// "|1|" Base64 salt "|" Base64 HMAC-SHA1(salt, host).
bool hashed_match(std::string_view entry, std::string_view host) {
  constexpr std::string_view kPrefix = "|1|";
  if (entry.substr(0, kPrefix.size()) != kPrefix) return false;
  entry.remove_prefix(kPrefix.size());
  const auto bar = entry.find('|');
  if (bar == std::string_view::npos) return false;
  const auto salt = decode(entry.substr(0, bar));
  const auto hash = decode(entry.substr(bar + 1));
  if (!salt || !hash) return false;
  const Bytes mac = hmac(DigestKind::Sha1, as_bytes(*salt), as_bytes(host));
  return std::string(mac.begin(), mac.end()) == *hash;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// OpenSSH's wildcards: '*' any run of characters, '?' any one character; every other character
// stands for itself ('[' and ']' of "[host]:port" too).
bool glob_match(std::string_view glob, std::string_view text) {
  std::size_t g = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (g < glob.size() && (glob[g] == '?' || glob[g] == text[t])) {
      ++g;
      ++t;
    } else if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = t;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

// One pattern of a host field, '!' removed: a hashed name, or a wildcard pattern that OpenSSH
// compares in lower case with the lower-cased host. A hashed name is taken over the host as
// configured and, as OpenSSH writes them, over its lower-case form.
bool pattern_matches(std::string_view entry, std::string_view host, std::string_view lower_host) {
  if (entry.substr(0, 1) == "|") return hashed_match(entry, host) || hashed_match(entry, lower_host);
  return glob_match(ascii_lower(entry), lower_host);
}

}  // namespace

// OpenSSH's match_hostname: a comma-separated list of patterns matches when one of them matches
// and no negated one ('!') does; a negated pattern alone never makes the list match.
bool host_field_matches(std::string_view field, std::string_view host) {
  const std::string lower_host = ascii_lower(host);
  bool matched = false;
  for (std::string_view entry : split(field, ',')) {
    const bool negated = !entry.empty() && entry.front() == '!';
    if (negated) entry.remove_prefix(1);
    if (entry.empty() || !pattern_matches(entry, host, lower_host)) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

namespace {

// The fields of a line, separated by any run of blanks (spaces or tabs), as OpenSSH reads them.
std::vector<std::string_view> blank_separated_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

}  // namespace

std::string known_host_pattern(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::string host_key_fingerprint(const HostPublicKey& key) {
  std::string text = base64_encode(digest(DigestKind::Sha256, as_bytes(key.blob)));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

std::optional<std::filesystem::path> known_hosts_path() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return std::nullopt;
  return std::filesystem::path(home) / ".ssh" / "known_hosts";
}

KnownHostStatus lookup_known_host(const std::filesystem::path& file, std::string_view pattern,
                                  const HostPublicKey& key, std::size_t* revoked_line) {
  std::ifstream in(file, std::ios::binary);
  bool matched = false;
  bool mismatched = false;
  std::string line;
  for (std::size_t number = 1; in && std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (utf8_error(line)) continue;
    auto fields = blank_separated_fields(line);
    if (fields.empty() || fields.front().front() == '#') continue;
    bool revoked = false;
    bool authority = false;
    if (fields.front().front() == '@') {
      revoked = fields.front() == "@revoked";
      authority = fields.front() == "@cert-authority";
      if (!revoked && !authority) continue;  // an unknown marker: OpenSSH skips the line too
      fields.erase(fields.begin());
    }
    // Every line's host field by the same rules; a certificate authority names hosts whose
    // certificates it signs, and certificates are not supported: it decides nothing here.
    if (fields.size() < 3 || !host_field_matches(fields[0], pattern) || authority) continue;
    const auto blob = decode(fields[2]);
    if (!blob) continue;
    if (revoked) {
      if (*blob != key.blob) continue;
      if (revoked_line) *revoked_line = number;
      return KnownHostStatus::Revoked;
    }
    const auto type = ssh_key_blob_type(*blob);
    if (!type || *type != key.type) continue;
    if (*blob != key.blob) {
      mismatched = true;
    } else {
      matched = true;
    }
  }
  return mismatched ? KnownHostStatus::Mismatch : matched ? KnownHostStatus::Match : KnownHostStatus::Unknown;
}

bool append_known_host(const std::filesystem::path& file, std::string_view pattern,
                       const HostPublicKey& key) {
  std::error_code error;
  const auto dir = file.parent_path();
  if (!std::filesystem::exists(dir, error)) {
    std::filesystem::create_directories(dir, error);
    if (error) return false;
    // Only the user may read their SSH directory, whatever the umask.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
    if (error) return false;
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::string text;
  char last = 0;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size <= 0 || ::pread(fd, &last, 1, size - 1) != 1 || last != '\n') text += '\n';
  text += std::string(pattern) + " " + key.type + " " + base64_encode(as_bytes(key.blob)) + "\n";
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace quillmere
