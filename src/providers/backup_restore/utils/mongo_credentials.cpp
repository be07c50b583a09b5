/*
 * Takes the secrets out of a MongoDB connection URI and puts them in a short-lived YAML file that
 * a tool can read instead of its command line. The splitter cuts the URI as text and returns the
 * stripped URI beside the decoded secrets. The file writer accepts those secrets, quotes them, and
 * gives back an owner whose destruction deletes the file, so the owner has to stay alive until the
 * tool has read it. Working buffers that hold a secret sit under wipe guards, which also act when
 * an exception leaves the function.
 */
#include "providers/backup_restore/utils/mongo_credentials.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>

#include "support/crypto/secret_text.h"
#include "support/error/app_error.h"
#include "support/error/backup_restore_errors.h"
#include "support/text/percent_decode.h"
#include "support/text/utf8_code_point.h"
#include "support/text/utf8_validate.h"

namespace quillmere {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTlsKeyParameter = "tlsCertificateKeyFilePassword";
// An interrupted open uses up an attempt just as a name collision does.
constexpr int kNameAttempts = 65536;

// Folds only A to Z, so the result does not depend on the locale and bytes above ASCII have to
// match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A YAML double-quoted scalar holding `value` exactly. A single-quoted one folds a line break into a
// space, so a password holding one would log the tool in with another. Every byte but printable
// ASCII is written as an escape, which leaves no line break, control or byte-order mark in the file
// for a reader to fold or drop; the text must be UTF-8, as YAML's is.
void append_yaml_double_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (std::size_t at = 0; at < value.size();) {
    const Utf8CodePoint point = decode_utf8(value, at);
    // A zero length means the bytes do not decode. Going on would leave `at` where it is and the
    // loop would never end.
    if (point.length == 0) {
      throw AppError(AppErrorKind::BACKUP_008,
                     "A MongoDB secret is not UTF-8 text, which the tools' credentials file cannot hold; "
                     "use a password of UTF-8 text");
    }
    at += point.length;
    const char32_t c = point.code_point;
    // These two would otherwise end the scalar or start an escape: a"b becomes a\"b.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x100) {
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
      fmt::format_to(std::back_inserter(out), "\\u{:04X}", static_cast<unsigned>(c));
    } else {
      fmt::format_to(std::back_inserter(out), "\\U{:08X}", static_cast<unsigned>(c));
    }
  }
  out += '"';
}

// Names may repeat; the exclusive open in write_mongo_credentials_file is what detects a clash.
// The generator is per thread, so concurrent calls need no lock.
std::string random_file_name() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name = "quillmere-mongo-";
  for (int i = 0; i < 12; ++i) name += kAlphabet[pick(generator)];
  return name + ".yaml";
}

// Made absolute so that the path still names the same file if the working directory changes or a
// tool runs in another one.
fs::path temp_directory() {
  std::error_code error;
  auto dir = fs::temp_directory_path(error);
  if (error) dir = "/tmp";
  auto absolute = fs::absolute(dir, error);
  return error ? dir : absolute;
}

// Takes the error number as an argument because a close() before the call may overwrite errno.
// `format_text` needs one {} for the reason.
AppError file_error(const char* format_text, int error) {
  return AppError(AppErrorKind::BACKUP_008, fmt::format(fmt::runtime(format_text), std::strerror(error)));
}

}  // namespace

std::string percent_decode_component(std::string_view text) {
  std::string decoded = percent_decode(text);
  if (!utf8_error(decoded)) return decoded;
  // The rejected bytes may still be most of a password, so they are wiped before the raw text is
  // returned instead.
  wipe_text(decoded);
  return std::string(text);
}

// Declaring a destructor leaves the struct without a move constructor, so std::move on it copies
// the secrets; each copy wipes its own.
MongoCredentials::~MongoCredentials() {
  if (password) wipe_text(*password);
  if (tls_key_password) wipe_text(*tls_key_password);
}

MongoCredentials split_mongo_credentials(const std::string& uri) {
  std::string_view text = uri;
  std::string_view scheme;
  for (std::string_view prefix : {"mongodb+srv://", "mongodb://"}) {
    if (text.starts_with(prefix)) {
      scheme = prefix;
      break;
    }
  }
  if (scheme.empty()) {
    throw AppError(AppErrorKind::BACKUP_008,
                   "Unsupported MongoDB connection URI scheme; expected mongodb:// or mongodb+srv://");
  }
  text.remove_prefix(scheme.size());
  const auto authority_end = std::min(text.find_first_of("/?"), text.size());
  std::string_view authority = text.substr(0, authority_end);
  std::string rest(text.substr(authority_end));
  const WipeTextOnExit wipe_rest(rest);

  MongoCredentials result;
  if (auto question = rest.find('?'); question != std::string::npos) {
    const std::string path = rest.substr(0, question);
    std::string_view query = std::string_view(rest).substr(question + 1);
    std::vector<std::string_view> kept;
    bool found = false;
    // Takes one pair per round. If the key parameter is repeated, every occurrence is dropped and
    // the last value wins.
    while (true) {
      const auto amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      const auto equals = pair.find('=');
      if (ascii_iequals(pair.substr(0, equals), kTlsKeyParameter)) {
        found = true;
        result.tls_key_password =
            percent_decode_component(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
      } else if (!pair.empty()) {
        kept.push_back(pair);
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
    // Rebuilt only when the parameter was there, so any other query stays byte for byte, empty
    // pairs included. ?a=1&tlsCertificateKeyFilePassword=x&b=2 becomes ?a=1&b=2, and with no pair
    // left the question mark goes too.
    if (found) {
      std::string rebuilt = path;  // `kept` points into `rest`
      for (std::size_t i = 0; i < kept.size(); ++i) {
        rebuilt += i == 0 ? "?" : "&";
        rebuilt += kept[i];
      }
      // Wiped before the assignment, which may free the old buffer with the passphrase still in
      // it.
      wipe_text(rest);
      rest = std::move(rebuilt);
    }
  }

  std::string new_authority(authority);
  const WipeTextOnExit wipe_authority(new_authority);
  // The last @ and the first colon are the borders, so ann:p@s:s@h1 gives user ann, password p@s:s
  // and host h1.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view user_info = authority.substr(0, at);
    if (auto colon = user_info.find(':'); colon != std::string_view::npos) {
      result.password = percent_decode_component(user_info.substr(colon + 1));
      wipe_text(new_authority);
      new_authority = std::string(user_info.substr(0, colon)) + "@" + std::string(authority.substr(at + 1));
    }
  }
  // An empty user name, as in :pw@h1, leaves @h1 here, which becomes h1; the password is still
  // returned.
  if (new_authority.starts_with('@')) new_authority.erase(0, 1);
  result.uri = std::string(scheme) + new_authority + rest;
  return result;
}

// Deletes the file held so far before taking over the other. The source is left empty, so its
// destructor deletes nothing, and the self check keeps an object from deleting its own file.
CredentialsFile& CredentialsFile::operator=(CredentialsFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

// Clearing the path makes a second call, such as the destructor's, do nothing, so it cannot delete
// a later file of the same name.
void CredentialsFile::remove() {
  remove_credentials_file(path());
  path_.clear();
}

void remove_credentials_file(const std::optional<std::string>& path) {
  if (!path) return;
  std::error_code ignored;
  fs::remove(*path, ignored);
}

CredentialsFile write_mongo_credentials_file(const std::optional<std::string>& password,
                                             const std::optional<std::string>& tls_key_password) {
  const bool has_password = password && !password->empty();
  const bool has_key_password = tls_key_password && !tls_key_password->empty();
  if (!has_password && !has_key_password) return {};
  // The fixed 64 covers both keys with their quotes and line feeds, 35 bytes together; 10 is the
  // length of \U with eight digits.
  std::string content;
  // Room for every byte as its longest escape, so no copy of a secret is left behind by growth.
  content.reserve(
      64 + 10 * ((has_password ? password->size() : 0) + (has_key_password ? tls_key_password->size() : 0)));
  const WipeTextOnExit wipe_content(content);
  if (has_password) {
    content += "password: ";
    append_yaml_double_quoted(content, *password);
    content += '\n';
  }
  if (has_key_password) {
    content += "sslPEMKeyPassword: ";
    append_yaml_double_quoted(content, *tls_key_password);
    content += '\n';
  }

  const fs::path dir = temp_directory();
  int fd = -1;
  std::string path;
  // A taken name or an interrupted call leads to a fresh name; any other error would recur and is
  // thrown at once.
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    path = (dir / random_file_name()).string();
    // Exclusive, never through a link, and private from the first instant.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST && errno != EINTR) {
      throw mongo_credentials_create_error(std::strerror(errno));
    }
  }
  if (fd < 0) throw mongo_credentials_create_error(std::strerror(EEXIST));
  // From here a throw deletes the partial file. The descriptor has no such owner, so each failure
  // path closes it by hand.
  CredentialsFile file(path);
  // A umask can only narrow the mode; this makes sure it is exactly owner read and write.
  if (::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    throw file_error("Failed to secure MongoDB credentials file: {}", error);
  }
  std::string_view left = content;
  while (!left.empty()) {
    const auto written = ::write(fd, left.data(), left.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that returns zero sets no errno, so EIO stands in.
      const int error = written < 0 ? errno : EIO;
      ::close(fd);
      throw mongo_credentials_write_error(std::strerror(error));
    }
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some file systems report a failed write only at close, so its result decides whether the file
  // is complete.
  if (::close(fd) != 0) throw mongo_credentials_write_error(std::strerror(errno));
  return file;
}

// Another option follows `--password`, so no argument can be taken as its value.
std::vector<std::string> mongosh_args(const std::string& uri, bool has_password, const std::string& script) {
  std::vector<std::string> args = {uri};
  if (has_password) args.emplace_back("--password");
  args.insert(args.end(), {"--quiet", "--eval", script});
  return args;
}

}  // namespace quillmere
