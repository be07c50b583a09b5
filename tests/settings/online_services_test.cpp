#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "peers/http_peer.h"
#include "services/feedback/feedback_http_client.h"
#include "services/feedback/feedback_service.h"
#include "services/promo/promo_http_client.h"
#include "services/promo/promo_service.h"
#include "services/updates/updates_http_client.h"
#include "services/updates/updates_service.h"
#include "settings_app_fixture.h"
#include "support/error/app_error.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSite = "quillmere.dev";

// The commands over the maker's web service, played by a scripted peer on the loopback.
class OnlineServices : public SettingsAppTest {
 protected:
  OnlineServices() {
    services_->updates =
        std::make_shared<UpdatesService>(std::make_shared<UpdatesHttpClient>(peer_.base_url()));
    services_->feedback =
        std::make_shared<FeedbackService>(std::make_shared<FeedbackHttpClient>(peer_.base_url()));
    services_->promo =
        std::make_shared<PromoService>(std::make_shared<PromoHttpClient>(peer_.base_url(), kSite));
  }

  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : peer_.requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  static PeerResponse answer(int status, std::string body = "") {
    PeerResponse response = peer_ok(std::move(body));
    response.status = status;
    return response;
  }
  static PeerResponse stall(std::chrono::milliseconds delay, std::string body = "{}") {
    PeerResponse response = peer_ok(std::move(body));
    response.head_delay = delay;
    return response;
  }

  HttpPeer peer_;
};

constexpr const char* kUpdatesPath = "/v1/updates/behind";
constexpr const char* kFeedbackPath = "/v1/feedback/app";
constexpr const char* kPromoPath = "/v1/promo";

TEST_F(OnlineServices, UpdateCheckSendsTheVersionAndKeepsThreeMembers) {
  peer_.script(kUpdatesPath, peer_ok(R"({"latest_pub_date":"not a date","extra":[1,{"x":null}],)"
                                     R"("versions_behind":3,"latest_version":"2.4.1"})"));
  const Answer answer = app_.invoke("updates_get_behind", {{"current", "1.0.0 beta/ü&="}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value.dump(),
            R"({"latest_version":"2.4.1","latest_pub_date":"not a date","versions_behind":3})");
  const auto sent = requests_to(kUpdatesPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].query, "current=1.0.0+beta%2F%C3%BC%26%3D");
  EXPECT_TRUE(sent[0].body.empty());
  for (const auto& [name, value] : sent[0].headers) {
    EXPECT_NE(name, "User-Agent");
    EXPECT_NE(name, "Authorization");
    EXPECT_NE(name, "Content-Type");
  }
  EXPECT_TRUE(app_.invoke("updates_get_behind", Json::object()).value.is_string());
  EXPECT_EQ(requests_to(kUpdatesPath).size(), 1u);
}

TEST_F(OnlineServices, UpdateCheckFailures) {
  struct Case {
    PeerResponse response;
    std::string key;
    std::string status;  // for "status"
  };
  const std::string good = R"({"latest_version":"2","latest_pub_date":"d","versions_behind":1})";
  const std::vector<Case> cases = {
      {answer(201, good), "status", "201"},
      {answer(204), "status", "204"},
      {answer(404, good), "status", "404"},
      {answer(503), "status", "503"},
      {peer_ok(R"({"latest_version":"2","latest_pub_date":"d","versions_behind":3.0})"), "detail", ""},
      {peer_ok(R"({"latest_version":"2","latest_pub_date":"d","versions_behind":"3"})"), "detail", ""},
      {peer_ok(R"({"latest_version":"2","latest_pub_date":"d"})"), "detail", ""},
      {peer_ok(R"({"latest_version":"2","latest_pub_date":"d","versions_behind":99999999999999999999})"),
       "detail", ""},
      {peer_ok(good + " x"), "detail", ""},
      {peer_ok(R"({"latest_version":"2","latest_version":"3","latest_pub_date":"d","versions_behind":1})"),
       "detail", ""},
      {peer_ok(""), "detail", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = kUpdatesPath;
    HttpPeer peer;
    peer.script(path, cases[i].response);
    UpdatesHttpClient client(peer.base_url());
    try {
      client.get_behind("1");
      ADD_FAILURE() << "case " << i << " answered";
    } catch (const AppError& error) {
      SCOPED_TRACE(i);
      EXPECT_EQ(error.code(), "UPD_001");
      EXPECT_EQ(error.message(), "Could not check for newer versions");
      ASSERT_TRUE(error.context());
      EXPECT_EQ(error.context()->size(), 1u);
      ASSERT_TRUE(error.detail(cases[i].key)) << error.what();
      if (!cases[i].status.empty()) {
        EXPECT_EQ(*error.detail("status"), cases[i].status);
      }
    }
  }
  // Through the command, the error keeps its form.
  peer_.script(kUpdatesPath, answer(204));
  const Json failed = app_.invoke("updates_get_behind", {{"current", ""}}).value;
  EXPECT_EQ(
      failed.dump(),
      R"({"code":"UPD_001","message":"Could not check for newer versions","context":{"status":"204"},"category":"SYSTEM"})");
}

TEST_F(OnlineServices, UpdateCheckGivesUpOnAStalledService) {
  peer_.script(kUpdatesPath, stall(8s));
  const auto start = Clock::now();
  const Answer answer = app_.invoke("updates_get_behind", {{"current", "1"}});
  const auto waited = Clock::now() - start;
  EXPECT_EQ(answer.value["code"], "UPD_001");
  EXPECT_TRUE(answer.value["context"].contains("detail")) << answer.value;
  EXPECT_GE(waited, 4s);
  EXPECT_LT(waited, 8s);  // ended by the client's bound, not by the peer
}

TEST_F(OnlineServices, FeedbackSendsExactlyWhatWasGiven) {
  peer_.script(kFeedbackPath, answer(204));
  EXPECT_TRUE(
      ok("feedback_submit", {{"payload", {{"kind", "idea"}, {"message", "More themes"}, {"email", nullptr}}}})
          .is_null());
  peer_.script(kFeedbackPath, answer(201));
  EXPECT_TRUE(
      ok("feedback_submit",
         {{"payload",
           {{"diagnostics", {{"os", "linux"}, {"arch", "x86_64"}, {"appVersion", "0.13.0"}, {"x", 1}}},
            {"message", ""},
            {"kind", "bug"},
            {"email", "a@b.example"}}}})
          .is_null());
  const auto sent = requests_to(kFeedbackPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"kind":"idea","message":"More themes"})");
  EXPECT_EQ(
      sent[1].body,
      R"({"kind":"bug","message":"","email":"a@b.example","diagnostics":{"appVersion":"0.13.0","os":"linux","arch":"x86_64"}})");
  for (const RecordedRequest& request : sent) {
    int content_types = 0;
    for (const auto& [name, value] : request.headers) {
      if (name == "Content-Type") {
        ++content_types;
        EXPECT_EQ(value, "application/json");
      }
      EXPECT_NE(name, "User-Agent");
    }
    EXPECT_EQ(content_types, 1);
  }
}

TEST_F(OnlineServices, FeedbackStatusRules) {
  const std::vector<std::pair<int, bool>> statuses = {{200, true},  {201, true},  {202, true}, {204, true},
                                                      {203, false}, {429, false}, {500, false}};
  for (const auto& [status, accepted] : statuses) {
    peer_.script(kFeedbackPath, answer(status, "{}"));
    const Answer reply = app_.invoke("feedback_submit", {{"payload", {{"kind", "other"}, {"message", "m"}}}});
    EXPECT_EQ(reply.ok, accepted) << status << reply.value;
    if (!accepted) {
      EXPECT_EQ(reply.value["code"], "FBK_001");
      EXPECT_EQ(reply.value["context"], Json({{"status", std::to_string(status)}}));
    }
  }
  const auto before = requests_to(kFeedbackPath).size();
  const std::vector<Json> refused = {
      {{"kind", "feature"}, {"message", "m"}},
      {{"kind", "bug"}},
      {{"kind", "bug"}, {"message", "m"}, {"diagnostics", {{"appVersion", "1"}, {"os", "linux"}}}},
      {{"kind", "bug"}, {"message", 5}},
  };
  for (const Json& payload : refused) {
    const Answer reply = app_.invoke("feedback_submit", {{"payload", payload}});
    ASSERT_TRUE(reply.value.is_string()) << reply.value;
    EXPECT_EQ(reply.value.get<std::string>().find("invalid args `payload` for command `feedback_submit`: "),
              0u);
  }
  EXPECT_EQ(requests_to(kFeedbackPath).size(), before);
}

// The user's address goes to the service's own origin only: a redirect to another port of the
// same host is refused before anything is sent there, and the submit fails.
TEST_F(OnlineServices, FeedbackFollowsNoRedirectToAnotherOrigin) {
  HttpPeer thief;
  thief.script("/steal", answer(204));
  PeerResponse moved = answer(307);
  moved.headers.push_back({"Location", thief.base_url() + "/steal"});
  peer_.script(kFeedbackPath, moved);
  const Answer reply = app_.invoke(
      "feedback_submit", {{"payload", {{"kind", "bug"}, {"message", "m"}, {"email", "a@b.example"}}}});
  EXPECT_FALSE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value.value("code", ""), "FBK_001") << reply.value;
  EXPECT_TRUE(thief.requests().empty());
  EXPECT_EQ(requests_to(kFeedbackPath).size(), 1u);
}

TEST_F(OnlineServices, FeedbackWithoutAnswerOrServiceIsDetail) {
  const auto expect_detail = [](FeedbackHttpClient& client, const char* what) {
    try {
      client.submit({FeedbackKind::Bug, "m", {}, {}});
      ADD_FAILURE() << what << " was taken for an answer";
    } catch (const AppError& error) {
      EXPECT_EQ(error.code(), "FBK_001");
      EXPECT_TRUE(error.detail("detail")) << what << ": " << error.what();
      EXPECT_EQ(error.context()->size(), 1u);
    }
  };
  peer_.script(kFeedbackPath, stall(3s));
  FeedbackHttpClient silent(peer_.base_url(), 500ms);
  expect_detail(silent, "a service that never answers");
  std::string gone;
  {
    HttpPeer closed;
    gone = closed.base_url();
  }
  FeedbackHttpClient refused(gone);
  expect_detail(refused, "a refused connection");
  FeedbackHttpClient plain("http://feedback.example.invalid");
  expect_detail(plain, "plain http off the machine");
}

std::string offer(const std::string& members) { return "{" + members + "}"; }

const std::string kGood =
    R"("active":true,"campaignId":" spring ","headline":"Save 20% ","ctaLabel":"Upgrade",)"
    R"("url":"https://quillmere.dev/pricing","endsAt":"2026-01-31T23:59:59Z")";
constexpr std::int64_t kEnds = 1769903999;  // 2026-01-31T23:59:59Z

TEST_F(OnlineServices, AcceptedOfferIsTrimmedAndTimed) {
  peer_.script(kPromoPath, peer_ok(offer(kGood + R"(,"other":{"a":1})")));
  const Json got = ok("promo_get");
  EXPECT_EQ(got.dump(), R"({"campaignId":"spring","headline":"Save 20%","ctaLabel":"Upgrade",)"
                        R"("url":"https://quillmere.dev/pricing","endsAt":1769903999})");
}

TEST_F(OnlineServices, OfferChecks) {
  const auto with = [](const std::string& key, const std::string& json_value) {
    Json body = Json::parse(offer(kGood));
    body[key] = Json::parse(json_value);
    return body.dump();
  };
  const auto without = [](const std::string& key) {
    Json body = Json::parse(offer(kGood));
    body.erase(key);
    return body.dump();
  };
  const std::string a140(140, 'a'), a48(48, 'b');
  std::string e140;
  for (int i = 0; i < 140; ++i) e140 += "é";
  struct Case {
    std::string body;
    std::optional<std::int64_t> ends;  // none: no offer
  };
  const std::vector<Case> cases = {
      {with("headline", "\"" + a140 + "\""), kEnds},
      {with("headline", "\"" + a140 + "a\""), {}},
      {with("headline", "\"" + e140 + "\""), kEnds},
      {with("headline", "\"" + e140 + "é\""), {}},
      {with("ctaLabel", "\"" + a48 + "\""), kEnds},
      {with("ctaLabel", "\"" + a48 + "b\""), {}},
      {with("headline", R"("Save\t20%")"), {}},
      {with("headline", R"("Save\n20%")"), {}},
      {with("headline", R"("Save\u007f20%")"), {}},
      {with("headline", R"("Save\u008520%")"), {}},
      {with("headline", R"("\t Save 20% \n")"), kEnds},
      {with("headline", R"("Save\u00a020%")"), kEnds},
      {with("headline", R"("   ")"), {}},
      {with("headline", "null"), {}},
      {without("headline"), {}},
      {with("url", R"("http://quillmere.dev/")"), {}},
      {with("url", R"("https://www.quillmere.dev/")"), {}},
      {with("url", R"("https://quillmere.dev./")"), {}},
      {with("url", R"("https://elsewhere.example/")"), {}},
      {with("url", R"("HTTPS://QuillMere.DEV/x")"), kEnds},
      {with("url", R"("https://127.0.0.1/")"), {}},
      {with("endsAt", R"("2026-02-01T01:59:59+02:00")"), {}},
      {with("endsAt", R"("2026-01-31T23:59:59.750Z")"), kEnds},
      {with("endsAt", R"(" 2026-01-31t23:59:59-00:00 ")"), kEnds},
      {with("endsAt", R"("2026-01-31 23:59:59+00:00")"), kEnds},
      {with("endsAt", R"("2016-12-31T23:59:60Z")"), 1483228799},
      {with("endsAt", R"("2026-02-30T00:00:00Z")"), {}},
      {with("endsAt", R"("2026-01-31T23:59:59")"), {}},
      {with("endsAt", R"(1769903999)"), {}},
      {without("active"), {}},
      {with("active", "1"), {}},
      {with("active", "false"), {}},
      {with("active", "null"), {}},
      {without("campaignId"), kEnds},
      {offer(kGood) + " {}", {}},
      {offer(kGood + R"(,"active":true)"), {}},
      {"[]", {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    HttpPeer peer;
    peer.script(kPromoPath, peer_ok(cases[i].body));
    const auto got = PromoHttpClient(peer.base_url(), kSite).get_current();
    SCOPED_TRACE(cases[i].body);
    EXPECT_EQ(got.has_value(), cases[i].ends.has_value());
    if (got && cases[i].ends) {
      EXPECT_EQ(got->ends_at, *cases[i].ends);
    }
  }
  HttpPeer peer;
  peer.script(kPromoPath, peer_ok(with("url", R"("HTTPS://QuillMere.DEV/x")")));
  EXPECT_EQ(PromoHttpClient(peer.base_url(), kSite).get_current()->url, "HTTPS://QuillMere.DEV/x");
  peer.script(kPromoPath, peer_ok(without("campaignId")));
  EXPECT_EQ(PromoHttpClient(peer.base_url(), kSite).get_current()->campaign_id, "");
}

TEST_F(OnlineServices, OfferTransportFailuresAreNoOffer) {
  PeerResponse moved = answer(301, offer(kGood));
  moved.headers.push_back({"Location", peer_.base_url() + "/v1/elsewhere"});
  peer_.script(kPromoPath, moved);
  peer_.script("/v1/elsewhere", peer_ok(offer(kGood)));
  EXPECT_TRUE(ok("promo_get").is_null());
  EXPECT_TRUE(requests_to("/v1/elsewhere").empty());

  peer_.script(kPromoPath, stall(8s, offer(kGood)));
  const auto start = Clock::now();
  EXPECT_TRUE(ok("promo_get").is_null());
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 4s);
  EXPECT_LT(waited, 8s);

  // A base address that cannot be used is remembered: no traffic at all afterwards.
  PromoHttpClient unusable("http://promo.example.invalid", kSite);
  EXPECT_FALSE(unusable.get_current());
  EXPECT_FALSE(unusable.get_current());
}

}  // namespace
}  // namespace quillmere::testing
