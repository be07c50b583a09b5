#pragma once

#include <memory>
#include <string>

#include "services/updates/updates_client.h"

namespace quillmere {

// The update check behind updates_get_behind: asks on every call, keeps nothing.
class UpdatesService {
 public:
  explicit UpdatesService(std::shared_ptr<UpdatesClient> client) : client_(std::move(client)) {}
  // Throws AppError UPD_001 (see UpdatesClient).
  UpdatesBehind get_behind(const std::string& current) { return client_->get_behind(current); }

 private:
  std::shared_ptr<UpdatesClient> client_;
};

}  // namespace quillmere
