#pragma once

#include <vector>

#include "providers/support/http/http_client.h"

namespace quillmere {

// The editor identification every request to GitHub's Copilot services carries, in this order.
inline std::vector<HttpHeader> copilot_editor_headers() {
  return {{"User-Agent", "GitHubCopilotChat/0.20.0"},
          {"Editor-Version", "vscode/1.95.0"},
          {"Editor-Plugin-Version", "copilot-chat/0.20.0"}};
}

}  // namespace quillmere
