#pragma once

#include <memory>

#include "services/assistant/tools/assistant_tool.h"

namespace quillmere {

// The MongoDB tools: collection listing, a random sample and a small find, through the context's
// MongoDB port (answered with a not-available message without one).
std::shared_ptr<const AssistantTool> list_collections_tool();
std::shared_ptr<const AssistantTool> sample_documents_tool();
std::shared_ptr<const AssistantTool> find_documents_tool();

}  // namespace quillmere
