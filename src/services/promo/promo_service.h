#pragma once

#include <memory>
#include <optional>

#include "services/promo/promo_client.h"

namespace quillmere {

// The offers behind promo_get: asks on every call, keeps nothing, never fails.
class PromoService {
 public:
  explicit PromoService(std::shared_ptr<PromoClient> client) : client_(std::move(client)) {}
  std::optional<Promo> get_current() { return client_->get_current(); }

 private:
  std::shared_ptr<PromoClient> client_;
};

}  // namespace quillmere
