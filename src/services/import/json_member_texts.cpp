/*
 * Walks JSON text once, front to back, and cuts out each member's value as a string instead of a
 * parsed number. The entry function peeks to tell objects from other items, and every step moves
 * the one shared cursor past what it read. Nothing here reports malformed input.
 */
#include "services/import/json_member_texts.h"

#include <nlohmann/json.hpp>
#include <string>

namespace quillmere {
namespace {

// A cursor over text that is known to be valid JSON.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Moves the cursor past blanks, which take() does not, so peek first where blanks may precede
  // the character.
  char peek() {
    skip_blanks();
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  void take() { ++at_; }

  // One value's text without blanks outside its strings; the cursor moves past it.
  std::string value_text() {
    skip_blanks();
    std::string out;
    int depth = 0;
    // Runs at least once, because a scalar never raises the depth; [1, 2.50] goes 0, 1, 0 and
    // yields [1,2.50].
    do {
      const char c = text_[at_];
      if (c == '"') {
        // Copied whole, so brackets and blanks inside a string are left alone.
        const std::size_t end = string_end();
        out.append(text_.substr(at_, end - at_));
        at_ = end;
      } else {
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        out += c;
        ++at_;
        // A scalar ends where its token does.
        if (depth == 0 && c != '}' && c != ']') {
          while (at_ < text_.size() && !is_delimiter(text_[at_])) out += text_[at_++];
        }
      }
      skip_blanks();
    } while (depth > 0 && at_ < text_.size());
    return out;
  }

  // An object's members as texts; the cursor stands on its "{".
  Json members() {
    Json object = Json::object();
    take();
    while (peek() != '}') {
      // Parsing decodes escapes, so the key matches the parsed element's name.
      const std::string key = Json::parse(value_text()).get<std::string>();
      peek();
      take();  // ':'
      // A repeated key keeps its last text.
      object[key] = value_text();
      if (peek() == ',') take();
    }
    take();
    return object;
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_delimiter(char c) { return is_blank(c) || c == ',' || c == ':' || c == ']' || c == '}'; }

  void skip_blanks() {
    while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
  }

  std::size_t string_end() const {
    for (std::size_t i = at_ + 1; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        // Steps over the escaped character, so \" does not end the string.
        ++i;
      } else if (text_[i] == '"') {
        return i + 1;
      }
    }
    return text_.size();
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<Json> json_member_texts(std::string_view text) {
  Scanner in(text);
  std::vector<Json> items;
  if (in.peek() == '{') {
    items.push_back(in.members());
    return items;
  }
  in.take();  // '['
  while (in.peek() != ']') {
    if (in.peek() == '{') {
      items.push_back(in.members());
    } else {
      in.value_text();
      // Holds the place, since import_json_rows looks texts up by item index.
      items.emplace_back(nullptr);
    }
    if (in.peek() == ',') in.take();
  }
  return items;
}

}  // namespace quillmere
