#include "providers/database/redis/redis_binary_name.h"

#include "support/crypto/base64.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

constexpr std::string_view kBinaryPrefix = "binary:";

}  // namespace

std::string redis_name_text(std::string_view bytes) {
  if (is_valid_utf8(bytes) && !bytes.starts_with(kBinaryPrefix)) return std::string(bytes);
  return std::string(kBinaryPrefix) + base64_encode(as_bytes(bytes));
}

std::string redis_name_bytes(std::string_view text) {
  if (!text.starts_with(kBinaryPrefix)) return std::string(text);
  const Base64Decoded decoded = base64_decode(text.substr(kBinaryPrefix.size()));
  if (!decoded.error.empty()) return std::string(text);
  return std::string(decoded.bytes.begin(), decoded.bytes.end());
}

}  // namespace quillmere
