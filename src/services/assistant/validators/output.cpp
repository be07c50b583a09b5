#include "services/assistant/validators/output.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere {
namespace {

std::string compact_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The member holding the longest array, the last of equally long ones; none when no member
// holds an array.
std::optional<std::string> longest_array_member(const Json& object) {
  std::optional<std::string> chosen;
  std::size_t longest = 0;
  for (const auto& [name, member] : object.items()) {
    if (!member.is_array()) continue;
    if (!chosen || member.size() >= longest) {
      chosen = name;
      longest = member.size();
    }
  }
  return chosen;
}

Json with_size_truncation(Json shaped, std::size_t original_bytes, Json trimmed_array) {
  const std::size_t returned_bytes = compact_json_size(shaped);
  Json truncation = Json::object();
  truncation["truncated"] = true;
  truncation["original_bytes"] = original_bytes;
  truncation["returned_bytes"] = returned_bytes;
  truncation["trimmed_array"] = std::move(trimmed_array);
  shaped["size_truncation"] = std::move(truncation);
  return shaped;
}

Json preview(const std::string& text, std::size_t original_bytes) {
  std::size_t end = std::min(text.size(), kToolOutputPreviewBytes);
  // Back off to the start of the character the cut would split.
  if (end < text.size()) {
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  Json object = Json::object();
  object["truncated"] = true;
  object["reason"] = "result exceeded byte cap and had no array field to trim";
  object["original_bytes"] = original_bytes;
  object["preview"] = text.substr(0, end);
  return with_size_truncation(std::move(object), original_bytes, nullptr);
}

}  // namespace

std::size_t compact_json_size(const Json& value) { return compact_text(value).size(); }

Json shape_tool_output(Json value) {
  const std::string text = compact_text(value);
  const std::size_t original = text.size();
  if (original <= kToolOutputByteCap) return value;
  const std::optional<std::string> key = value.is_object() ? longest_array_member(value) : std::nullopt;
  if (!key || value[*key].empty()) return preview(text, original);

  // The size of a copy holding the first k elements is the size with an empty array plus the
  // first k element texts and the k - 1 commas between them, so each element is measured once.
  Json& array = value[*key];
  const std::size_t n = array.size();
  std::vector<std::size_t> prefix(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + compact_json_size(array[i]);
  Json elements = std::exchange(array, Json::array());
  const std::size_t base = compact_json_size(value);
  const auto size_with = [&](std::size_t k) { return base + prefix[k] + (k - 1); };

  std::size_t keep = n;
  while (true) {
    const std::size_t step = std::max<std::size_t>(1, keep / 10);
    if (step >= keep) {
      value[*key] = std::move(elements);
      return preview(text, original);
    }
    keep -= step;
    if (size_with(keep) <= kToolOutputByteCap) break;
  }
  elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(keep), elements.end());
  value[*key] = std::move(elements);
  Json trimmed = Json::object();
  trimmed["key"] = *key;
  trimmed["kept"] = keep;
  trimmed["original_len"] = n;
  return with_size_truncation(std::move(value), original, std::move(trimmed));
}

}  // namespace quillmere
