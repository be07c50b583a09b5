#include "providers/database/postgres/pg_connect_options.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "domain/database/provider_connection_config.h"
#include "providers/database/postgres/pg_client_key.h"
#include "providers/database/postgres/pg_handles_internal.h"
#include "support/crypto/bytes.h"
#include "support/crypto/secret_text.h"
#include "support/error/app_error.h"
#include "support/error/connection_errors.h"
#include "support/text/percent_decode.h"

namespace quillmere {
namespace {

// The parsed values may hold the password: wiped before libpq frees them.
struct ConninfoFree {
  void operator()(PQconninfoOption* options) const {
    for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr; ++option) {
      if (option->val != nullptr) secure_wipe(option->val, std::strlen(option->val));
    }
    PQconninfoFree(options);
  }
};

// A connection string split into the text without its password and the password (a URI's
// percent-decoded, a keyword form's unquoted); none when the text names no password.
struct SplitUri {
  std::string text;
  std::optional<std::string> password;

  ~SplitUri() {
    wipe_text(text);
    if (password) wipe_text(*password);
  }
};

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The keyword form read as libpq reads it: "keyword = value" pairs apart by white space, a value
// bare up to white space or in single quotes, a backslash taking the next character as it is.
// Every pair but the password ones goes to `split.text` as written, the last password decoded to
// `split.password`. False, with `split` untouched, when the text does not read as pairs (libpq
// then names the fault).
bool split_keyword_password(std::string_view text, SplitUri& split) {
  std::string kept;
  std::optional<std::string> password;
  kept.reserve(text.size() + 1);
  std::string value;
  value.reserve(text.size());  // never grown, so no partial copy of a value is freed unwiped
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < text.size() && is_space(text[i])) ++i;
  };
  bool read = true;
  for (skip_space(); read && i < text.size(); skip_space()) {
    const std::size_t start = i;
    while (i < text.size() && text[i] != '=' && !is_space(text[i])) ++i;
    const std::string_view keyword = text.substr(start, i - start);
    skip_space();
    if (i >= text.size() || text[i] != '=') {
      read = false;
      break;
    }
    ++i;
    skip_space();
    const bool quoted = i < text.size() && text[i] == '\'';
    if (quoted) ++i;
    bool closed = !quoted;
    value.clear();
    while (i < text.size()) {
      const char c = text[i++];
      if (quoted && c == '\'') {
        closed = true;
        break;
      }
      if (!quoted && is_space(c)) break;
      if (c == '\\') {
        if (i < text.size()) value.push_back(text[i++]);
        continue;
      }
      value.push_back(c);
    }
    if (!closed) {
      read = false;
    } else if (keyword == "password") {
      if (!password) password.emplace().reserve(text.size());
      password->assign(value);
    } else {
      kept.append(text.substr(start, i - start)).push_back(' ');
    }
  }
  wipe_text(value);
  if (!read) {
    if (password) wipe_text(*password);
    return false;
  }
  split.text.swap(kept);
  split.password.swap(password);
  return true;
}

SplitUri split_uri_password(std::string_view connection_string) {
  SplitUri split;
  split.text.reserve(connection_string.size());
  const std::size_t scheme = connection_string.find("://");
  const bool uri =
      connection_string.rfind("postgresql://", 0) == 0 || connection_string.rfind("postgres://", 0) == 0;
  const std::size_t start = scheme + 3;
  const std::size_t authority_end =
      uri ? connection_string.find_first_of("/?", start) : std::string_view::npos;
  const std::string_view authority =
      uri ? connection_string.substr(start, authority_end == std::string_view::npos ? std::string_view::npos
                                                                                    : authority_end - start)
          : std::string_view();
  const std::size_t at = authority.rfind('@');
  const std::size_t colon =
      at == std::string_view::npos ? std::string_view::npos : authority.substr(0, at).find(':');
  if (!uri && split_keyword_password(connection_string, split)) return split;
  if (colon == std::string_view::npos) {
    split.text.append(connection_string);
    return split;
  }
  split.password = percent_decode(authority.substr(colon + 1, at - colon - 1));
  split.text.append(connection_string.substr(0, start + colon)).append(connection_string.substr(start + at));
  return split;
}
struct PqFree {
  void operator()(char* text) const { PQfreemem(text); }
};

std::string read_key_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    const int error = errno;
    throw AppError(AppErrorKind::SYS_001,
                   "Failed to read TLS client key '" + path + "': " + std::strerror(error));
  }
  return bytes;
}

void check_encrypted_key(const std::string& path, const std::string& passphrase) {
  std::string bytes = read_key_file(path);
  try {
    std::string pem = decrypt_pkcs8_client_key(bytes, passphrase);
    wipe_secret_text(pem);
  } catch (...) {
    wipe_secret_text(bytes);
    throw;
  }
  wipe_secret_text(bytes);
}

}  // namespace

PgConnectOptions::~PgConnectOptions() {
  for (auto& [keyword, value] : entries_) wipe_secret_text(value);
}

void PgConnectOptions::set(const std::string& keyword, std::string value) {
  for (auto& entry : entries_) {
    if (entry.first == keyword) {
      wipe_secret_text(entry.second);
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(keyword, std::move(value));
}

const std::string* PgConnectOptions::find(const std::string& keyword) const {
  for (const auto& entry : entries_) {
    if (entry.first == keyword) return &entry.second;
  }
  return nullptr;
}

PgConnectOptions build_pg_connect_options(std::string_view connection_string,
                                          const ProviderConnectionConfig& config) {
  const SplitUri split = split_uri_password(connection_string);
  char* raw_error = nullptr;
  std::unique_ptr<PQconninfoOption, ConninfoFree> parsed(PQconninfoParse(split.text.c_str(), &raw_error));
  std::unique_ptr<char, PqFree> error(raw_error);
  if (!parsed) {
    std::string text = error ? error.get() : "out of memory";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    throw invalid_connection_string_error(text);
  }
  PgConnectOptions options;
  options.reply_deadline = config.server_reply_deadline;
  for (const PQconninfoOption* option = parsed.get(); option->keyword != nullptr; ++option) {
    if (option->val != nullptr) options.set(option->keyword, option->val);
  }
  if (split.password) options.set("password", *split.password);
  // A dead host or a broken link is found by TCP: keepalive probes on an idle wait (a long
  // statement waiting for its first byte), and a bound on data the server never acknowledges. A
  // user's statement itself is not cut short by either. The user's own values stay.
  const auto set_default = [&](const char* keyword, std::string value) {
    if (!options.find(keyword)) options.set(keyword, std::move(value));
  };
  set_default("keepalives", "1");
  set_default("keepalives_idle", "15");
  set_default("keepalives_interval", "5");
  set_default("keepalives_count", "3");
  set_default("tcp_user_timeout", std::to_string(config.server_reply_deadline.count()));
  std::string session_options;
  if (config.statement_timeout) {
    session_options += " -c statement_timeout=" + std::to_string(config.statement_timeout->count());
  }
  if (config.read_only) {
    // The server refuses writes in every transaction of the session, also those the classifier
    // takes for reads (nextval, a function that writes). Added after the user's own options, so
    // a setting of theirs cannot turn it off.
    session_options += " -c default_transaction_read_only=on";
  }
  if (!session_options.empty()) {
    // Given as startup options, so a session reset keeps them.
    const std::string* given = options.find("options");
    options.set("options", given ? *given + session_options : session_options.substr(1));
  }
  if (!config.tls_client_identity) return options;

  const ProviderTlsClientIdentity& identity = *config.tls_client_identity;
  if (identity.client_cert) options.set("sslcert", *identity.client_cert);
  if (!identity.client_key.empty()) {
    if (!identity.client_key_password.empty()) {
      check_encrypted_key(identity.client_key, identity.client_key_password);
      options.set("sslpassword", identity.client_key_password);
    }
    options.set("sslkey", identity.client_key);
  }
  return options;
}

}  // namespace quillmere
