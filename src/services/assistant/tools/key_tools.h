#pragma once

#include <memory>

#include "services/assistant/tools/assistant_tool.h"

namespace quillmere {

// The Redis tools: one SCAN page of keys and one whole key, through the context's Redis port
// (answered with a not-available message without one).
std::shared_ptr<const AssistantTool> list_keys_tool();
std::shared_ptr<const AssistantTool> get_key_tool();

}  // namespace quillmere
