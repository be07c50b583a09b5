#include "providers/database/mssql/mssql_connection_settings.h"

#include <cctype>

#include "support/crypto/secret_text.h"
#include "support/error/app_error.h"
#include "support/error/connection_errors.h"
#include "support/text/hex_digit.h"

namespace quillmere {
namespace {

constexpr std::string_view kScheme = "sqlserver://";

AppError settings_error(const char* message) { return AppError(AppErrorKind::CONN_001, message); }

// The casts to unsigned char are needed because the character functions are undefined for negative
// values, which bytes above 0x7F may be.
std::string trimmed_lower(std::string_view value) {
  std::size_t begin = 0;
  std::size_t end = value.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(value[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(value[end - 1]))) --end;
  std::string out(value.substr(begin, end - begin));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only "on" (the word the program writes for prefer) keeps the opportunistic level: anything
// else that is not an explicit "off" word requires TLS, so a typo can never let a forged
// pre-login answer downgrade the connection to a clear login.
MssqlEncryptMode encrypt_mode(std::string_view value) {
  // The value is compared without percent-decoding, so "%6Fff" is not "off" and requires TLS. An
  // empty value does too.
  const std::string v = trimmed_lower(value);
  if (v == "0" || v == "no" || v == "off" || v == "false") return MssqlEncryptMode::Off;
  if (v == "on") return MssqlEncryptMode::On;
  return MssqlEncryptMode::Required;
}

bool trust_flag(std::string_view value) {
  const std::string v = trimmed_lower(value);
  // "on" is not among the words here, unlike in encrypt_mode; it leaves the flag false.
  return v == "1" || v == "yes" || v == "true";
}

std::uint16_t parse_port(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) throw mssql_invalid_port_error();
  std::uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw mssql_invalid_port_error();
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the number small, so a long run of digits cannot overflow:
    // "65536" fails at its last digit, when 6553 * 10 + 6 passes the limit.
    if (port > 65535) throw mssql_invalid_port_error();
  }
  return static_cast<std::uint16_t>(port);
}

// Appends `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string valid_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      // `min` is the smallest code point that needs this length. It refuses overlong forms: C0 80
      // decodes to 0, below 0x80.
      len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    }
    // The length test comes before the continuation bytes are read, so a sequence cut off at the
    // end is not read past the buffer.
    bool ok = len > 0 && i + len <= n;
    // The mask drops the length bits of the lead byte. For C3 A9 it is 0x1F, leaving 3; then 3 <<
    // 6 | 0x29 gives 0xE9.
    std::uint32_t cp = ok ? (c & (0x7F >> len)) : 0;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (s[i + k] & 0x3F);
      }
    }
    // Surrogates and values above 0x10FFFF are not valid in UTF-8 even when their bytes are well
    // formed.
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is passed over, so a valid character right behind a broken sequence
      // survives: E2 82 41 gives two replacements and then "A".
      ++i;
    }
  }
  return out;
}

std::string unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace

std::string percent_decode_text(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there; a '%' too near the end, or one followed by other characters,
    // stays as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Checked once all bytes are joined, because one character may span several escapes, as in
  // "%C3%A9".
  return valid_utf8(bytes);
}

MssqlConnectionSettings parse_mssql_connection_string(std::string_view text) {
  if (text.substr(0, kScheme.size()) != kScheme) {
    throw settings_error("MSSQL connection string must start with sqlserver://");
  }
  std::string_view rest = text.substr(kScheme.size());
  std::string_view address = rest;
  std::string_view options;
  // The first '?' ends the address, so one inside a password must be written "%3F".
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    address = rest.substr(0, q);
    options = rest.substr(q + 1);
  }

  MssqlConnectionSettings s;
  std::string_view server = address;
  // The last '@' divides, so "sa:p@ss@db1" gives the password "p@ss" and the server "db1".
  if (const auto at = address.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = address.substr(0, at);
    server = address.substr(at + 1);
    // The first colon divides, so a password may contain more of them. Without a colon the
    // password stays unset, which differs from an empty one.
    if (const auto colon = credentials.find(':'); colon != std::string_view::npos) {
      s.user = percent_decode_text(credentials.substr(0, colon));
      s.password = percent_decode_text(credentials.substr(colon + 1));
    } else {
      s.user = percent_decode_text(credentials);
    }
  }

  std::string_view host_port = server;
  if (const auto semi = server.find(';'); semi != std::string_view::npos) {
    host_port = server.substr(0, semi);
    std::string_view segments = server.substr(semi + 1);
    // The first "database=" segment wins, even with an empty name; the key is case-sensitive.
    while (!s.database) {
      const auto next = segments.find(';');
      const std::string_view segment = segments.substr(0, next);
      if (segment.substr(0, 9) == "database=") s.database = percent_decode_text(segment.substr(9));
      if (next == std::string_view::npos) break;
      segments.remove_prefix(next + 1);
    }
  }

  std::string_view host = host_port;
  // The last colon divides, so "[::1]:1433" keeps "[::1]" as the host. A colon with nothing behind
  // it is an invalid port, not the default.
  if (const auto colon = host_port.rfind(':'); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    s.port = parse_port(host_port.substr(colon + 1));
  }
  if (host.empty()) throw settings_error("MSSQL connection string is missing a host");
  s.host = std::string(host);

  // Here a repeated key overwrites the earlier one, so the last wins. A key without '=' has an
  // empty value: a bare "trustServerCertificate" means false.
  while (!options.empty()) {
    const auto amp = options.find('&');
    const std::string_view piece = options.substr(0, amp);
    options = amp == std::string_view::npos ? std::string_view{} : options.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    if (key == "encrypt") {
      s.encrypt = encrypt_mode(value);
    } else if (key == "trustServerCertificate") {
      s.trust_server_certificate = trust_flag(value);
    } else if (key == "trustCertCA") {
      s.trust_cert_ca = percent_decode_text(value);
    }
  }
  return s;
}

// Each copy wipes its own password. Declaring the destructor also means there is no implicit move,
// so moving the settings copies them.
MssqlConnectionSettings::~MssqlConnectionSettings() {
  if (password) wipe_text(*password);
}

morvath::TdsClientConfig mssql_build_tds_config(const MssqlConnectionSettings& settings,
                                                std::chrono::milliseconds handshake_timeout,
                                                std::chrono::milliseconds response_stall_limit) {
  morvath::TdsClientConfig c;
  c.host = unbracketed(settings.host);
  c.port = settings.port;
  if (settings.database) c.database = *settings.database;
  // A missing user or password is sent as empty text, so the login is still SQL authentication.
  c.authentication = morvath::TdsSqlLogin{settings.user.value_or(""), settings.password.value_or("")};
  switch (settings.encrypt) {
    case MssqlEncryptMode::Required:
      c.encryption = morvath::TdsEncryptionLevel::Required;
      break;
    case MssqlEncryptMode::On:
      c.encryption = morvath::TdsEncryptionLevel::On;
      break;
    // The password travels under TLS whenever the server can encrypt; the rest stays clear as
    // asked.
    case MssqlEncryptMode::Off:
      c.encryption = morvath::TdsEncryptionLevel::LoginOnly;
      break;
  }
  // With a CA file the trust flag is not passed on at all, so "trustServerCertificate=true" cannot
  // switch off the check against that CA.
  if (settings.trust_cert_ca) {
    c.trust_ca_file = *settings.trust_cert_ca;
  } else {
    c.trust_any_certificate = settings.trust_server_certificate;
  }
  c.handshake_timeout = handshake_timeout;
  c.read_timeout = response_stall_limit;
  return c;
}

}  // namespace quillmere
