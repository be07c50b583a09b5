#pragma once

#include <memory>

#include "services/feedback/feedback_client.h"

namespace quillmere {

// The feedback behind feedback_submit: passes each report on unchanged and keeps nothing.
class FeedbackService {
 public:
  explicit FeedbackService(std::shared_ptr<FeedbackClient> client) : client_(std::move(client)) {}
  // Throws AppError FBK_001 (see FeedbackClient).
  void submit(const FeedbackPayload& payload) { client_->submit(payload); }

 private:
  std::shared_ptr<FeedbackClient> client_;
};

}  // namespace quillmere
