#pragma once

#include <chrono>
#include <string>

#include "services/feedback/feedback_client.h"

namespace quillmere {

// The user waits on the form: a service that takes the report and never answers must not hold it
// for ever, yet a slow upload of a long report still gets through.
inline constexpr std::chrono::milliseconds kFeedbackTimeout{30'000};

// POST {base}/v1/feedback/app with the report as JSON, `total` for the whole exchange, redirects to
// https only (the report may carry the user's address).
class FeedbackHttpClient : public FeedbackClient {
 public:
  // `base_url`: scheme and host of the service, no trailing slash.
  explicit FeedbackHttpClient(std::string base_url, std::chrono::milliseconds total = kFeedbackTimeout);
  void submit(const FeedbackPayload& payload) override;

 private:
  std::string base_url_;
  std::chrono::milliseconds total_;
};

}  // namespace quillmere
