#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "services/promo/promo_client.h"

namespace quillmere {

// GET {base}/v1/promo: 3 s to connect, 5 s in all, redirects answered as they are. The request is
// prepared once, on first use; a base address that cannot be used is remembered, and every call
// then answers nothing without any traffic.
class PromoHttpClient : public PromoClient {
 public:
  // `base_url`: scheme and host of the service, no trailing slash; `site_host`: the only host an
  // offer's link may name.
  PromoHttpClient(std::string base_url, std::string site_host);
  std::optional<Promo> get_current() override;

 private:
  std::string base_url_;
  std::string site_host_;
  std::once_flag prepared_;
  bool usable_ = false;  // set once under prepared_
};

}  // namespace quillmere
