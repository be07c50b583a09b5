/*
 * Turns raw name bytes into text that can be shown, and back. redis_name_text records each binary
 * form it makes in one process-wide, mutex-guarded set, and redis_name_bytes decodes such a form
 * only while the set holds it; otherwise the text is taken literally.
 */
#include "providers/database/redis/redis_binary_name.h"

#include <deque>
#include <mutex>
#include <unordered_set>

#include "support/crypto/base64.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

constexpr std::string_view kBinaryPrefix = "binary:";
constexpr std::string_view kLiteralPrefix = "text:";

// The binary forms this process has shown, the newest kept when there are more than the bound: a
// name is only read as bytes in the form the program gave it.
class ShownBinaryNames {
 public:
  void remember(const std::string& text) {
    const std::lock_guard lock(mutex_);
    // A name shown again keeps its old place in order_, so eviction goes by first showing, not
    // latest.
    if (!names_.insert(text).second) return;
    order_.push_back(text);
    if (order_.size() > kBound) {
      names_.erase(order_.front());
      order_.pop_front();
    }
  }

  bool shown(const std::string& text) const {
    const std::lock_guard lock(mutex_);
    return names_.contains(text);
  }

 private:
  static constexpr std::size_t kBound = 1 << 18;
  mutable std::mutex mutex_;
  std::unordered_set<std::string> names_;
  std::deque<std::string> order_;
};

ShownBinaryNames& shown_names() {
  static ShownBinaryNames names;
  return names;
}

bool looks_encoded(std::string_view text) {
  return text.starts_with(kBinaryPrefix) ||
         (text.starts_with(kLiteralPrefix) && text.substr(kLiteralPrefix.size()).starts_with(kBinaryPrefix));
}

}  // namespace

std::string redis_name_text(std::string_view bytes) {
  // Valid UTF-8 that looks encoded is encoded too, to stay unambiguous: the name "binary:x" is
  // shown as "binary:YmluYXJ5Ong=".
  if (is_valid_utf8(bytes) && !looks_encoded(bytes)) return std::string(bytes);
  std::string text = std::string(kBinaryPrefix) + base64_encode(as_bytes(bytes));
  shown_names().remember(text);
  return text;
}

std::string redis_name_bytes(std::string_view text) {
  // Drops only the outer prefix: "text:binary:test" gives "binary:test", while "text:abc" stays
  // whole.
  if (text.starts_with(kLiteralPrefix) && text.substr(kLiteralPrefix.size()).starts_with(kBinaryPrefix))
    return std::string(text.substr(kLiteralPrefix.size()));
  if (!text.starts_with(kBinaryPrefix) || !shown_names().shown(std::string(text))) return std::string(text);
  const Base64Decoded decoded = base64_decode(text.substr(kBinaryPrefix.size()));
  if (!decoded.error.empty()) return std::string(text);
  return std::string(decoded.bytes.begin(), decoded.bytes.end());
}

}  // namespace quillmere
