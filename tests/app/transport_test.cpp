#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/host_event_emitter.h"
#include "host/request_line.h"
#include "support/in_process_app.h"
#include "support/process_runner.h"

namespace quillmere {
namespace {

using testing::json_lines;
using testing::run_quillmere;

TEST(JsonLinesTransport, AnswersEachRequestAndSurvivesBadLines) {
  auto result = run_quillmere({}, R"({"id":1,"cmd":"App_get_version","args":{}}
not json
[1,2]
{"id":"b","cmd":"app_get_version"}
{"id":3,"cmd":"files_get_size","args":{}}
)");
  EXPECT_EQ(result.exit_status, 0);
  auto lines = json_lines(result.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], R"({"id":1,"err":"Command App_get_version not found"})");
  EXPECT_EQ(Json::parse(lines[1])["id"], nullptr);
  EXPECT_TRUE(Json::parse(lines[1]).contains("err"));
  EXPECT_TRUE(Json::parse(lines[2]).contains("err"));
  EXPECT_EQ(lines[3], R"({"id":"b","ok":"0.13.0"})");
  EXPECT_EQ(lines[4], R"({"id":3,"err":"invalid args `filePath` for command `files_get_size`: command )"
                      R"(files_get_size missing required key filePath"})");
}

TEST(OneShotInvoke, PrintsTheAnswerLastAndExitsWithItsOutcome) {
  auto ok = run_quillmere({"invoke", "app_get_version"});
  EXPECT_EQ(ok.exit_status, 0);
  EXPECT_EQ(json_lines(ok.out).size(), 0u);  // a JSON string, not an object
  EXPECT_EQ(ok.out.substr(ok.out.rfind("\"0.13.0\"")), "\"0.13.0\"\n");
  auto missing = run_quillmere({"invoke", "files_get_size", R"({"filePath":"/no/such/file"})"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(Json::parse(json_lines(missing.out).back())["code"], "IMPORT_002");
  auto bad = run_quillmere({"invoke", "app_get_version", "not json"});
  EXPECT_EQ(bad.exit_status, 1);
}

TEST(RequestLine, ReadsIdCommandAndArguments) {
  auto parsed = host::parse_request_line(R"({"id":7,"cmd":"x","args":{"a":1}})");
  ASSERT_TRUE(std::holds_alternative<host::RequestLine>(parsed));
  auto& request = std::get<host::RequestLine>(parsed);
  EXPECT_EQ(request.id, 7);
  EXPECT_EQ(request.command, "x");
  EXPECT_EQ(request.args["a"], 1);
  for (const char* bad : {"", "{", "3", R"({"id":1})", R"({"id":1,"cmd":2})", R"({"id":{},"cmd":"x"})",
                          R"({"cmd":"x","args":[]})"}) {
    EXPECT_TRUE(std::holds_alternative<host::RequestLineError>(host::parse_request_line(bad))) << bad;
  }
}

TEST(EventEmitter, NamesAndRefusal) {
  testing::InProcessApp app;
  app::HostEventEmitter emitter(app.handle());
  EXPECT_TRUE(emitter.emit(AppEvent::HistoryUpdated, nullptr));
  EXPECT_TRUE(emitter.emit_json("export://progress", {{"done", 1}}));
  app.window().accept = false;
  EXPECT_FALSE(emitter.emit(AppEvent::StatusChanged, Json::object()));
  auto events = app.window().events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "history-updated");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_EQ(events[1].name, "export://progress");
  EXPECT_EQ(events[2].name, "conn://status");
  EXPECT_EQ(app_event_name(AppEvent::ExecutionLogged), "execution-log");
  EXPECT_EQ(app_event_name(AppEvent::PubSubMessages), "redis://pubsub");
}

}  // namespace
}  // namespace quillmere
