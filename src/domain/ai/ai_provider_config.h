#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider_type.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// A stored AI provider configuration. `api_key` and the custom header values are sealed as stored
// and unsealed only for a client; `api_key_fingerprint` is set only in the output record.
struct AiProviderConfig {
  std::string id;
  AiProviderType provider_type = AiProviderType::OpenAi;
  std::string display_name;
  std::string api_key;
  std::string base_url;
  std::string default_model;
  std::map<std::string, std::string> custom_headers;
  std::vector<std::string> models;
  bool is_connected = false;
  UtcDateTime created_at{};
  UtcDateTime updated_at{};
  std::optional<std::string> api_key_fingerprint;
};

}  // namespace quillmere
