#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "providers/database/runtime/iam/aws_credentials.h"

namespace quillmere {

struct ConnectionConfig;

// IAM_001 "invalid AWS region ..." unless the region is 1 to 64 of a-z, 0-9 and "-".
void validate_iam_region(const std::string& region);

// The Amazon RDS IAM authentication token: a Signature Version 4 query presign of
// "GET https://host:port/?Action=connect&DBUser=user" for the service "rds-db", valid 900 s, signed
// at `now`, written without "https://". Throws AppError IAM_001.
std::string generate_rds_iam_token(
    const std::string& host, std::uint16_t port, const std::string& user, const std::string& region,
    const IamCredentialSource& source,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The token is a password: a configuration without TLS, or whose TLS may fall back to plain text
// (prefer), gets mode require. Disable drops the certificate files, prefer keeps them; the
// verifying modes are left as they are.
void force_tls_for_iam(ConnectionConfig& config);

}  // namespace quillmere
