#include "support/json/text_reader.h"

#include <optional>
#include <vector>

#include "support/json/json_text_parser.h"

namespace quillmere {
namespace {

// The pre-order index of `target` in `root`, matching the parser's span order; none when the node
// is not part of this value.
std::optional<std::size_t> preorder_index(const Json& root, const Json* target) {
  std::vector<const Json*> pending{&root};
  std::size_t index = 0;
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    if (node == target) return index;
    ++index;
    if (node->is_object()) {
      const auto& members = node->get_ref<const Json::object_t&>();
      for (auto it = members.rbegin(); it != members.rend(); ++it) pending.push_back(&it->second);
    } else if (node->is_array()) {
      const auto& elements = node->get_ref<const Json::array_t&>();
      for (auto it = elements.rbegin(); it != elements.rend(); ++it) pending.push_back(&*it);
    }
  }
  return std::nullopt;
}

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

struct JsonText::Impl {
  std::string_view text;
  ParsedJsonText parsed;
};

JsonText::JsonText(std::string_view text)
    : impl_(std::make_unique<Impl>(Impl{text, parse_json_text_with_spans(text)})) {}
JsonText::~JsonText() = default;
JsonText::JsonText(JsonText&&) noexcept = default;
JsonText& JsonText::operator=(JsonText&&) noexcept = default;

const Json& JsonText::root() const { return impl_->parsed.root; }

void JsonText::throw_positioned(const JsonReadError& error) const {
  const auto& spans = impl_->parsed.spans;
  const std::string_view text = impl_->text;
  // An error without a node of this document is placed at the end of the whole value.
  const std::optional<std::size_t> found = error.node() ? preorder_index(root(), error.node()) : std::nullopt;
  const std::size_t index = found.value_or(0);
  const Json* node = found ? error.node() : &root();
  const JsonTextSpan& span = spans[index];
  std::string message = error.what();
  std::size_t offset = span.end;
  switch (error.site()) {
    case JsonErrorSite::NodeEnd:
      break;
    case JsonErrorSite::BeforeNode:
      offset = span.begin;
      break;
    case JsonErrorSite::VariantKey:
      if (node->is_object() && !node->empty()) offset = spans[index + 1].key_end;
      break;
    case JsonErrorSite::EnumShape:
      message = "expected value";
      if (!node->is_object()) {
        offset = std::min(text.size(), span.begin + 1);  // the first byte of the value
      } else if (!node->empty()) {
        // Read up to the comma after the first member.
        offset = spans[index + 1].end;
        while (offset < text.size() && is_whitespace(text[offset])) ++offset;
      }
      break;
  }
  throw JsonReadError(message + json_text_position(text, offset));
}

Json parse_json_text(std::string_view text) { return std::move(parse_json_text_with_spans(text).root); }

Json parse_json_text_later_key_wins_in(std::string_view text, std::string_view member) {
  return parse_json_text_value(text, member);
}

}  // namespace quillmere
