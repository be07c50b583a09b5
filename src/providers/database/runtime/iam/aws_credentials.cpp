/*
 * Finds the AWS keys that sign an IAM token, either from a named profile or from values passed in.
 * A profile is looked up by one pass over the credentials file, in which section headers switch
 * the collecting of keys on and off. Both ways end in a complete key pair with an optional session
 * token, or in an exception.
 */
#include "providers/database/runtime/iam/aws_credentials.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "support/error/app_error.h"
#include "support/error/connection_errors.h"
#include "support/sql/unicode_whitespace.h"
#include "support/text/utf8_validate.h"

namespace quillmere {

namespace {

[[noreturn]] void fail(std::string message) { throw AppError(AppErrorKind::IAM_001, std::move(message)); }

bool blank(const std::optional<std::string>& text) { return !text || trim_unicode_whitespace(*text).empty(); }

AwsCredentials read_profile(const std::string& profile) {
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home) fail("could not locate the home directory for ~/.aws/credentials");
  const auto path = std::filesystem::path(home) / ".aws" / "credentials";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw aws_credentials_read_error(path.string(), std::system_category().message(errno));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw aws_credentials_read_error(path.string(), std::system_category().message(errno));
  if (utf8_error(text)) throw aws_credentials_read_error(path.string(), "stream did not contain valid UTF-8");

  std::optional<std::string> key_id, secret, token;
  bool active = false;
  std::istringstream lines(text);
  for (std::string raw; std::getline(lines, raw);) {
    // Trimming also takes off the carriage return that getline leaves on lines ending in CRLF.
    const std::string_view line = trim_unicode_whitespace(raw);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      // Any other header switches collecting off again. The name is trimmed inside the brackets,
      // so "[ dev ]" matches the profile "dev", but letter case counts.
      active = trim_unicode_whitespace(line.substr(1, line.size() - 2)) == profile;
      continue;
    }
    // A '#' starts a comment only at the front of a line; after a value it belongs to the value.
    if (!active || line.front() == '#') continue;
    // Splitting at the first '=' keeps later ones in the value, such as the padding at the end of
    // a base64 token.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_unicode_whitespace(line.substr(0, equals));
    std::string value(trim_unicode_whitespace(line.substr(equals + 1)));
    if (key == "aws_access_key_id") {
      key_id = std::move(value);
    } else if (key == "aws_secret_access_key") {
      secret = std::move(value);
    } else if (key == "aws_session_token") {
      token = std::move(value);
    }
  }
  if (!key_id || !secret) {
    fail(fmt::format(
        "AWS profile '{}' is missing aws_access_key_id / aws_secret_access_key in ~/.aws/credentials",
        profile));
  }
  return {std::move(*key_id), std::move(*secret), std::move(token)};
}

}  // namespace

AwsCredentials resolve_aws_credentials(const IamCredentialSource& source) {
  // A profile that is set decides alone: explicit keys beside it are ignored, and a failed read
  // does not fall back to them.
  if (source.profile) return read_profile(*source.profile);
  if (blank(source.access_key_id) || blank(source.secret_access_key)) {
    fail("AWS access key id and secret access key are required");
  }
  return {*source.access_key_id, *source.secret_access_key, source.session_token};
}

}  // namespace quillmere
