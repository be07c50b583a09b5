/*
 * Fetches the current offer over HTTP, reads the JSON answer into a plain record and turns it into
 * a Promo only when it is active and its link, texts and end time pass their checks. A refusal and
 * a std::exception thrown during the request or the reading both end as an empty result. The one
 * state that changes between calls is whether the base address can be used, settled on the first
 * call.
 */
#include "services/promo/promo_http_client.h"

#include <chrono>

#include "providers/support/http/http_fetch_bounded.h"
#include "services/promo/offer_link.h"
#include "services/promo/promo_checks.h"
#include "support/json/record_reader.h"
#include "support/json/text_reader.h"
#include "support/text/unicode_trim.h"

namespace quillmere {
namespace {

// The service's answer as sent: `active` is required, a missing text reads as empty.
struct PromoResponse {
  bool active = false;
  std::string campaign_id;
  std::string headline;
  std::string cta_label;
  std::string url;
  std::string ends_at;
};

}  // namespace

// A specialization belongs in the namespace of its template, so the unnamed namespace is closed
// before it and opened again after.
template <>
struct JsonReader<PromoResponse> {
  static PromoResponse read(const Json& node) {
    using R = PromoResponse;
    static constexpr auto reader = record_reader<R>(
        "PromoResponse", required_field<&R::active>("active"), defaulted_field<&R::campaign_id>("campaignId"),
        defaulted_field<&R::headline>("headline"), defaulted_field<&R::cta_label>("ctaLabel"),
        defaulted_field<&R::url>("url"), defaulted_field<&R::ends_at>("endsAt"));
    return reader.read(node);
  }
};

namespace {

// An offer is optional decoration: it must never keep the front end waiting.
constexpr std::chrono::seconds kConnectTimeout{3};
constexpr std::chrono::seconds kTotalTimeout{5};
// Five short texts; a longer answer is not an offer.
constexpr std::size_t kMaxBody = 64 * 1024;
// Both limits count code points, not bytes, so 140 may take up to 560 bytes of UTF-8.
constexpr std::size_t kHeadlineLimit = 140;
constexpr std::size_t kLabelLimit = 48;

std::optional<Promo> accepted(const PromoResponse& answer, std::string_view site_host) {
  if (!answer.active || !offer_link_on_site(answer.url, site_host)) return std::nullopt;
  auto headline = offer_display_text(answer.headline, kHeadlineLimit);
  auto label = offer_display_text(answer.cta_label, kLabelLimit);
  const auto ends_at = offer_end_seconds(answer.ends_at);
  if (!headline || !label || !ends_at) return std::nullopt;
  // The campaign id is only trimmed: an empty one does not refuse the offer.
  return Promo{std::string(trim_unicode_white_space(answer.campaign_id)), std::move(*headline),
               std::move(*label), answer.url, *ends_at};
}

}  // namespace

PromoHttpClient::PromoHttpClient(std::string base_url, std::string site_host)
    : base_url_(std::move(base_url)), site_host_(std::move(site_host)) {}

std::optional<Promo> PromoHttpClient::get_current() {
  const std::string url = base_url_ + "/v1/promo";
  // call_once makes the write to `usable_` visible to each caller that gets past it, so the plain
  // bool needs no lock. The HttpError is caught inside, because an exception leaving the lambda
  // would make the next call try again.
  std::call_once(prepared_, [&] {
    try {
      require_secure_url(url);
      usable_ = true;
    } catch (const HttpError&) {
    }
  });
  if (!usable_) return std::nullopt;
  HttpRequest request;
  request.url = url;
  request.timeouts.connect = kConnectTimeout;
  request.timeouts.total = kTotalTimeout;
  request.follow_redirects = false;
  try {
    const HttpResponse response =
        http_fetch_bounded(request, kMaxBody, [](int status) { return status == 200; });
    // With redirects off, a 3xx answer arrives here with its own status and is no offer.
    if (response.head.status != 200) return std::nullopt;
    return accepted(read_json_text<PromoResponse>(response.body), site_host_);
  } catch (const std::exception&) {
    // Whatever went wrong, there is simply no offer to show.
  }
  return std::nullopt;
}

}  // namespace quillmere
