/*
 * Converts message blocks to and from tagged JSON, where `kind` names the variant and a member of
 * that same name holds the payload. Reading runs through specialisations that build on each other:
 * a block reads its kind, then its payload, and a tool result reads its nested content the same
 * way. Writing visits each block and builds its object by hand, so a new variant has to be added
 * in both directions.
 */
#include "repositories/assistant/content_blocks_json.h"

#include <array>
#include <nlohmann/json.hpp>

#include "support/json/record_reader.h"
#include "support/json/text_reader.h"

namespace quillmere {

namespace {

// A tagged union: `kind` names the variant, the member named after it holds the payload.
std::string read_kind(const Json& node, std::span<const std::string_view> kinds, std::size_t& index) {
  if (!json_is_object(node)) throw_invalid_type(node, "a tagged object");
  const Json* kind = json_find_member(node, "kind");
  if (kind == nullptr) throw_missing_field(node, "kind");
  std::string name = read_json<std::string>(*kind);
  // The position found is handed back in index, and callers branch on it, so the order of their
  // kinds list and their branches must agree: "tool_use" gives 1 in the block list.
  for (index = 0; index < kinds.size(); ++index) {
    if (kinds[index] == name) return name;
  }
  // Given the `kind` node and not the enclosing object, so the error concerns the bad name itself.
  throw JsonReadError(unknown_variant_message(name, kinds), kind);
}

// The result refers into node and must not outlive it.
const Json& payload(const Json& node, std::string_view member) {
  const Json* value = json_find_member(node, member);
  if (value == nullptr) throw_missing_field(node, member);
  return *value;
}

}  // namespace

template <>
struct JsonReader<ToolResultContent> {
  static ToolResultContent read(const Json& node) {
    static constexpr std::array<std::string_view, 2> kinds{"json", "text"};
    std::size_t index = 0;
    const std::string kind = read_kind(node, kinds, index);
    // The JSON payload is taken as it is, with no check of its type, whereas the text payload has
    // to be a string.
    if (index == 0) return ToolResultJson{payload(node, kind)};
    return ToolResultText{read_json<std::string>(payload(node, kind))};
  }
};

template <>
struct JsonReader<ToolUseBlock> {
  static ToolUseBlock read(const Json& node) {
    using B = ToolUseBlock;
    static constexpr auto reader =
        record_reader<B>("ToolUse", required_field<&B::id>("id"), required_field<&B::name>("name"),
                         required_field<&B::input>("input"));
    return reader.read(node);
  }
};

template <>
struct JsonReader<ToolResultBlock> {
  static ToolResultBlock read(const Json& node) {
    using B = ToolResultBlock;
    // The content member is read by the ToolResultContent specialisation, which has to be declared
    // before this first use of it.
    static constexpr auto reader =
        record_reader<B>("ToolResult", required_field<&B::tool_use_id>("tool_use_id"),
                         required_field<&B::content>("content"), required_field<&B::is_error>("is_error"));
    return reader.read(node);
  }
};

template <>
struct JsonReader<ContentBlock> {
  static ContentBlock read(const Json& node) {
    static constexpr std::array<std::string_view, 3> kinds{"text", "tool_use", "tool_result"};
    std::size_t index = 0;
    const std::string kind = read_kind(node, kinds, index);
    const Json& value = payload(node, kind);
    // read_kind has already thrown for an unknown name, so index is 0, 1 or 2 and the default is
    // tool_result. A kind added to the list without a case would be read as a tool result.
    switch (index) {
      case 0:
        return TextBlock{read_json<std::string>(value)};
      case 1:
        return read_json<ToolUseBlock>(value);
      default:
        return read_json<ToolResultBlock>(value);
    }
  }
};

namespace {

// Mirrors the ToolResultContent reader. Whatever is not text is taken to be JSON, and std::get
// throws if it is neither.
Json tool_result_content_value(const ToolResultContent& content) {
  Json out = Json::object();
  if (const auto* text = std::get_if<ToolResultText>(&content)) {
    out["kind"] = "text";
    out["text"] = text->text;
  } else {
    out["kind"] = "json";
    out["json"] = std::get<ToolResultJson>(content).value;
  }
  return out;
}

// Holds one overload per kind of block; std::visit does not compile when an alternative has none.
// The assignments follow the documented member order, so keep their sequence.
struct BlockValue {
  Json operator()(const TextBlock& block) const {
    Json out = Json::object();
    out["kind"] = "text";
    out["text"] = block.text;
    return out;
  }
  Json operator()(const ToolUseBlock& block) const {
    Json use = Json::object();
    use["id"] = block.id;
    use["name"] = block.name;
    use["input"] = block.input;
    Json out = Json::object();
    out["kind"] = "tool_use";
    out["tool_use"] = std::move(use);
    return out;
  }
  Json operator()(const ToolResultBlock& block) const {
    Json result = Json::object();
    result["tool_use_id"] = block.tool_use_id;
    result["content"] = tool_result_content_value(block.content);
    result["is_error"] = block.is_error;
    Json out = Json::object();
    out["kind"] = "tool_result";
    out["tool_result"] = std::move(result);
    return out;
  }
};

}  // namespace

// No blocks give [] and not null, because the value starts out as an array.
Json content_blocks_value(const std::vector<ContentBlock>& blocks) {
  Json out = Json::array();
  for (const auto& block : blocks) out.push_back(std::visit(BlockValue{}, block));
  return out;
}

std::string write_content_blocks_json(const std::vector<ContentBlock>& blocks) {
  // An indent of −1 puts everything on one line. The replace handler writes U+FFFD for invalid
  // bytes, where the default handler would throw.
  return content_blocks_value(blocks).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One bad block fails the whole read; a partial list is never returned.
std::vector<ContentBlock> read_content_blocks_json(std::string_view text) {
  return read_json_text<std::vector<ContentBlock>>(text);
}

}  // namespace quillmere
