/*
 * Posts one feedback report as JSON and turns a transport error or an unaccepted status into
 * FBK_001, with the cause as its context entry.
 */
#include "services/feedback/feedback_http_client.h"

#include "providers/support/http/http_fetch_bounded.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

AppError feedback_error(std::string key, std::string value) {
  return app_error_with_detail(app_error_from_kind(AppErrorKind::FBK_001), std::move(key), std::move(value));
}

// An exact list, not the whole 2xx range: 203 or 206 counts as a failure.
bool is_accepted(int status) { return status == 200 || status == 201 || status == 202 || status == 204; }

}  // namespace

FeedbackHttpClient::FeedbackHttpClient(std::string base_url, std::chrono::milliseconds total)
    : base_url_(std::move(base_url)), total_(total) {}

void FeedbackHttpClient::submit(const FeedbackPayload& payload) {
  HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + "/v1/feedback/app";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = feedback_body(payload);
  request.timeouts.total = total_;
  int status = 0;
  try {
    // Only the status is taken from the answer; a transport error leaves here as "detail", before
    // the status is tested.
    status = http_fetch_bounded(request, 0, [](int) { return false; }).head.status;
  } catch (const HttpError& e) {
    throw feedback_error("detail", e.what());
  }
  if (!is_accepted(status)) throw feedback_error("status", std::to_string(status));
}

}  // namespace quillmere
