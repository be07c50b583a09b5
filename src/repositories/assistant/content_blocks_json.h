#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/ai/chat_message.h"
#include "support/json/json.h"

namespace quillmere {

// The one JSON form of a message's blocks, stored in ai_messages.content_blocks and sent to the front
// end: [{"kind":"text","text":…}, {"kind":"tool_use","tool_use":{"id","name","input"}},
// {"kind":"tool_result","tool_result":{"tool_use_id","content":{"kind":"json"|"text",…},"is_error"}}],
// members in that order.
Json content_blocks_value(const std::vector<ContentBlock>& blocks);
// Compact text of the value above; never fails (invalid UTF-8 is replaced).
std::string write_content_blocks_json(const std::vector<ContentBlock>& blocks);

// Strict reader of the text: one array, every listed member required, `kind` anywhere, other members
// dropped, repeated members and unknown kinds refused. Throws JsonReadError naming the fault and its
// position.
std::vector<ContentBlock> read_content_blocks_json(std::string_view text);

}  // namespace quillmere
