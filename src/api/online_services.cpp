/*
 * Passes commands to the update, feedback and promotion services and shapes what comes back. An
 * update check answers an object, a promotion answers an object or null, and feedback answers null
 * once submit has returned.
 */
#include "api/online_services.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "services/feedback/feedback_service.h"
#include "services/promo/promo_service.h"
#include "services/services.h"
#include "services/updates/updates_service.h"

namespace quillmere::api {
namespace {

using services::Services;

// The keys are snake_case here and camelCase in the promotion reply. They are written out by hand,
// so renaming a struct field does not change what the front end reads.
Json updates_to_value(const UpdatesBehind& behind) {
  Json out = Json::object();
  out["latest_version"] = behind.latest_version;
  out["latest_pub_date"] = behind.latest_pub_date;
  out["versions_behind"] = behind.versions_behind;
  return out;
}

Json promo_to_value(const Promo& promo) {
  Json out = Json::object();
  out["campaignId"] = promo.campaign_id;
  out["headline"] = promo.headline;
  out["ctaLabel"] = promo.cta_label;
  out["url"] = promo.url;
  out["endsAt"] = promo.ends_at;
  return out;
}

}  // namespace

void register_online_service_commands(CommandTable& table) {
  add_async(table, "updates_get_behind", [](const CommandArgs& args, Services& s) {
    return updates_to_value(s.updates->get_behind(args.required<std::string>("current")));
  });
  add_async(table, "feedback_submit", [](const CommandArgs& args, Services& s) {
    s.feedback->submit(args.required<FeedbackPayload>("payload"));
    return Json(nullptr);
  });
  add_async(table, "promo_get", [](const CommandArgs&, Services& s) {
    const auto promo = s.promo->get_current();
    // Having no current promotion is an ordinary answer, sent as null and not as an error.
    return promo ? promo_to_value(*promo) : Json(nullptr);
  });
}

}  // namespace quillmere::api
