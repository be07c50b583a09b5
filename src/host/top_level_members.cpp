#include "host/top_level_members.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

namespace quillmere::host {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool take(char c) {
    skip_blanks();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  // A string token, quotes included; none when the text does not hold a whole one here.
  std::optional<std::string_view> string_token() {
    skip_blanks();
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    const std::size_t start = at_++;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\\') {
        ++at_;
      } else if (c == '"') {
        return text_.substr(start, at_ - start);
      }
    }
    return std::nullopt;
  }

  // One value of any kind, skipped; its text, or none when it does not end in the text.
  std::optional<std::string_view> value_token() {
    skip_blanks();
    if (at_ >= text_.size()) return std::nullopt;
    const std::size_t start = at_;
    const char first = text_[at_];
    if (first == '"') return string_token();
    if (first == '{' || first == '[') {
      std::size_t depth = 0;
      while (at_ < text_.size()) {
        const char c = text_[at_];
        if (c == '"') {
          if (!string_token()) return std::nullopt;
          continue;
        }
        ++at_;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return text_.substr(start, at_ - start);
      }
      return std::nullopt;
    }
    while (at_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[at_]) == std::string_view::npos) {
      ++at_;
    }
    return text_.substr(start, at_ - start);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::map<std::string, std::string_view> scan_top_level_members(std::string_view text,
                                                               const std::vector<std::string_view>& names) {
  std::map<std::string, std::string_view> found;
  Scanner scanner(text);
  if (!scanner.take('{')) return found;
  for (;;) {
    const auto key_token = scanner.string_token();
    if (!key_token || !scanner.take(':')) return found;
    const auto value = scanner.value_token();
    if (!value) return found;
    // A key is short in any request worth answering; one with escapes is decoded like any string.
    const nlohmann::json key = nlohmann::json::parse(*key_token, nullptr, /*allow_exceptions=*/false);
    if (key.is_string() &&
        std::find(names.begin(), names.end(), key.get_ref<const std::string&>()) != names.end()) {
      found[key.get<std::string>()] = *value;
    }
    if (!scanner.take(',')) return found;
  }
}

}  // namespace quillmere::host
