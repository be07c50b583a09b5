/*
 * Normalizes a user-supplied backup location into a URI and a relative path, or throws with the
 * first reason it is unacceptable. The text is trimmed, the optional node prefix is removed, and
 * the rest is checked segment by segment. Both result fields come from the same checked text, so
 * they cannot disagree.
 */
#include "providers/backup_restore/clients/cockroachdb/cockroach_collection.h"

#include <fmt/format.h>

#include "support/text/unicode_trim.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

constexpr std::string_view kPrefix = "nodelocal://1/";
constexpr std::string_view kUnsafe = "\"$&'()*;<>?\\`|~";

bool unsafe_code_point(char32_t cp) {
  // The `cp < 128` test must precede the cast: U+0124 narrowed to a char would become 0x24, "$",
  // and be rejected wrongly. The 127 to 159 range covers DEL and the C1 controls.
  return cp < 32 || (cp >= 127 && cp <= 159) || is_unicode_white_space(cp) ||
         (cp < 128 && kUnsafe.find(static_cast<char>(cp)) != std::string_view::npos);
}

bool segment_unsafe(std::string_view segment) {
  for (std::size_t pos = 0; pos < segment.size();) {
    const auto decoded = decode_utf8(segment, pos);
    if (decoded.length == 0) {
      ++pos;  // not UTF-8: the server refuses such a URI itself
      continue;
    }
    if (unsafe_code_point(decoded.code_point)) return true;
    pos += decoded.length;
  }
  return false;
}

// The first rule the path breaks, or none.
std::optional<std::string_view> broken_rule(std::string_view path) {
  if (path.empty()) return "the collection sub-path is empty";
  for (;;) {
    const auto slash = path.find('/');
    // Without a slash, `find` gives npos and `substr` takes the whole rest. A leading or trailing
    // slash yields an empty segment, so "a/" fails on its second round.
    const std::string_view segment = path.substr(0, slash);
    if (segment.empty()) return "an empty path segment (`//`) is not allowed";
    if (segment == "." || segment == "..") return "`.`/`..` path traversal is not allowed";
    if (segment_unsafe(segment)) return "a path segment contains a whitespace or shell-unsafe character";
    if (slash == std::string_view::npos) return std::nullopt;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

NodelocalCollection parse_nodelocal_collection(const std::string& collection, AppErrorKind kind) {
  std::string_view text = trim_unicode_white_space(collection);
  std::optional<std::string_view> reason;
  if (text.size() >= kPrefix.size() && text.starts_with(kPrefix)) {
    text.remove_prefix(kPrefix.size());
  } else if (text.find("://") != std::string_view::npos) {
    reason = "only the nodelocal://1/ scheme + node is supported";
  }
  if (!reason) reason = broken_rule(text);
  if (reason) {
    throw AppError(kind, fmt::format("Invalid CockroachDB collection '{}': {}. v1 accepts only a "
                                     "nodelocal://1/<relative-path> collection.",
                                     collection, *reason));
  }
  return NodelocalCollection{.uri = std::string(kPrefix) + std::string(text),
                             .relative_path = std::string(text)};
}

}  // namespace quillmere
