/*
 * Builds one request from the base address and the version, fetches it under a time and a size
 * limit, and turns the JSON of a 200 answer into an UpdatesBehind. Transport errors, other
 * statuses and unreadable bodies all leave through updates_error, so callers handle one error kind
 * and tell the cases apart by its context key.
 */
#include "services/updates/updates_http_client.h"

#include <chrono>

#include "providers/support/http/form_encoding.h"
#include "providers/support/http/http_fetch_bounded.h"
#include "support/error/app_error.h"
#include "support/json/record_reader.h"
#include "support/json/text_reader.h"

namespace quillmere {

// A specialization has to be declared before the first use that would instantiate the primary
// template, so this stays above get_behind.
template <>
struct JsonReader<UpdatesBehind> {
  static UpdatesBehind read(const Json& node) {
    using U = UpdatesBehind;
    static constexpr auto reader =
        record_reader<U>("UpdatesBehind", required_field<&U::latest_version>("latest_version"),
                         required_field<&U::latest_pub_date>("latest_pub_date"),
                         required_field<&U::versions_behind>("versions_behind"));
    return reader.read(node);
  }
};

namespace {

// A release check answers at once or not at all: the front end waits for it.
constexpr std::chrono::seconds kTotalTimeout{5};
// Three short members; anything much longer is not the service's answer.
constexpr std::size_t kMaxBody = 64 * 1024;

AppError updates_error(std::string key, std::string value) {
  return app_error_with_detail(app_error_from_kind(AppErrorKind::UPD_001), std::move(key), std::move(value));
}

}  // namespace

UpdatesHttpClient::UpdatesHttpClient(std::string base_url) : base_url_(std::move(base_url)) {}

UpdatesBehind UpdatesHttpClient::get_behind(const std::string& current) {
  HttpRequest request;
  // Without the encoding, a version such as "1.2.0+5" would arrive with a space, because a query
  // reads a plain "+" as one.
  request.url = base_url_ + "/v1/updates/behind?current=" + form_encode(current);
  request.timeouts.total = kTotalTimeout;
  HttpResponse response;
  try {
    response = http_fetch_bounded(request, kMaxBody, [](int status) { return status == 200; });
  } catch (const HttpError& e) {
    throw updates_error("detail", e.what());
  }
  // Checked before parsing, so the body of a 404 is not read as JSON; the error then carries
  // "status" with "404".
  if (response.head.status != 200) throw updates_error("status", std::to_string(response.head.status));
  try {
    return read_json_text<UpdatesBehind>(response.body);
  } catch (const JsonReadError& e) {
    throw updates_error("detail", e.what());
  }
}

}  // namespace quillmere
