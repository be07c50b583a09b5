#pragma once

#include <optional>
#include <string>

namespace quillmere {

struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

// Where the keys of an IAM token come from: a profile of ~/.aws/credentials, else the keys given.
struct IamCredentialSource {
  std::optional<std::string> profile;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
};

// The keys of the source: explicit keys must each hold something other than white space (used
// as given, untrimmed); a profile is read anew from HOME (else USERPROFILE)/.aws/credentials,
// every section of that exact name contributing, later lines winning. Throws AppError IAM_001.
AwsCredentials resolve_aws_credentials(const IamCredentialSource& source);

}  // namespace quillmere
