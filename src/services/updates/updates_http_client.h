#pragma once

#include <string>

#include "services/updates/updates_client.h"

namespace quillmere {

// GET {base}/v1/updates/behind?current=..., 5 s for the whole exchange, redirects to https only.
class UpdatesHttpClient : public UpdatesClient {
 public:
  // `base_url`: scheme and host of the service, no trailing slash.
  explicit UpdatesHttpClient(std::string base_url);
  UpdatesBehind get_behind(const std::string& current) override;

 private:
  std::string base_url_;
};

}  // namespace quillmere
