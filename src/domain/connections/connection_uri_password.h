#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere {

// The mask that stands for a password withheld from the front end.
inline constexpr std::string_view kRedactionSentinel = "***";

// The byte span [first, second) of the userinfo of the first "scheme://" authority, or none.
std::optional<std::pair<std::size_t, std::size_t>> find_uri_userinfo(std::string_view text);

// Whether the password in the connection string's userinfo is the sentinel (or the userinfo is
// exactly the sentinel when it holds no ":").
bool is_redacted_uri_password(std::string_view text);

// The redacted text with the stored text's password put back in place of the sentinel. Throws
// AppError VALID_007.
std::string restore_uri_password(std::string_view redacted, std::string_view stored);

// The text with every password parameter (password, pgpassword, pwd, tlsCertificateKeyFilePassword, any
// letter case) whose value is the sentinel given the value of the same parameter in `stored`; a
// parameter that `stored` does not carry stays as it is.
std::string restore_masked_password_parameters(std::string_view text, std::string_view stored);

// A value sealed under a scheme this build cannot open: "enc:" but not "enc:v2:".
bool is_unsupported_sealed_secret(std::string_view text);

}  // namespace quillmere
