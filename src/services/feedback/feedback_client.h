#pragma once

#include "services/feedback/feedback_payload.h"

namespace quillmere {

// Sends one report to the maker's web service. Safe from any thread. Every failure throws
// AppError FBK_001 with one context entry: "status" (the decimal status of an answer outside
// 200, 201, 202 and 204) or "detail" (the transport's text).
class FeedbackClient {
 public:
  virtual ~FeedbackClient() = default;
  virtual void submit(const FeedbackPayload& payload) = 0;
};

}  // namespace quillmere
