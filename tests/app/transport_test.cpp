#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/host_event_emitter.h"
#include "host/app.h"
#include "host/request_line.h"
#include "host/transports.h"
#include "support/in_process_app.h"
#include "support/process_runner.h"
#include "support/runtime/task_pool.h"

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

// Answers, events and channel messages are written straight from their values; the lines must be
// the same objects a document would give, with server bytes that are not UTF-8 replaced.
TEST(JsonLinesTransport, WritesAnswersEventsAndChannelMessagesAsObjects) {
  auto app = host::App::create();
  app->set_invoke_handler([](host::Invocation&& invocation) {
    invocation.app.emit("conn://\"status\"", Json{{"rows", Json::array({"bad \xff byte", 1.5})}});
    invocation.app.channel("__CHANNEL__:7").send(Json{{"type", "done"}, {"data", nullptr}});
    invocation.resolver->resolve(Json::array({invocation.args.value("n", 0), "\xc3"}));
    return true;
  });
  char input[] = "{\"id\":\"a\\\"b\",\"cmd\":\"x\",\"args\":{\"n\":4}}\n";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(fmemopen(input, sizeof input - 1, "r"), std::fclose);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  host::run_json_lines(*app, in.get(), out.get());
  std::rewind(out.get());
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out.get()));
  EXPECT_EQ(text,
            "{\"event\":\"conn://\\\"status\\\"\",\"payload\":{\"rows\":[\"bad \xef\xbf\xbd byte\",1.5]}}\n"
            "{\"channel\":\"__CHANNEL__:7\",\"message\":{\"type\":\"done\",\"data\":null}}\n"
            "{\"id\":\"a\\\"b\",\"ok\":[4,\"\xef\xbf\xbd\"]}\n");
}

// Given threads to read on, the thread that read a request may run it and the next request is
// read meanwhile: here the first command waits for the second, which only a reading moved on
// to another thread can deliver.
TEST(JsonLinesTransport, ReadsOnWhileTheReadingThreadRunsTheCommand) {
  TaskPool pool({.max_threads = 8, .core_threads = 2, .idle_timeout = std::chrono::seconds(30)});
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  auto app = host::App::create();
  app->set_invoke_handler([&](host::Invocation&& invocation) {
    if (invocation.command == "release") {
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
      invocation.resolver->resolve(Json("released"));
      return true;
    }
    if (!invocation.hand_off || !invocation.hand_off()) {
      invocation.resolver->reject(Json("not handed off"));
      return true;
    }
    std::unique_lock lock(mutex);
    const bool came = changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    invocation.resolver->resolve(Json(came ? "ran beside the next request" : "the next request never came"));
    return true;
  });
  char input[] = "{\"id\":1,\"cmd\":\"wait\",\"args\":{}}\n{\"id\":2,\"cmd\":\"release\",\"args\":{}}\n";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(fmemopen(input, sizeof input - 1, "r"), std::fclose);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  host::run_json_lines(*app, in.get(), out.get(), std::chrono::milliseconds::max(),
                       host::kDefaultMaxRequestLineBytes,
                       [&pool](std::function<void()> task) { return pool.spawn_at_once(std::move(task)); });
  std::rewind(out.get());
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out.get()));
  EXPECT_EQ(text, "{\"id\":2,\"ok\":\"released\"}\n{\"id\":1,\"ok\":\"ran beside the next request\"}\n");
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

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Repeated keys are refused wherever they are, never the last one winning; a fault inside one
// argument is answered as that argument's, to the request's id.
TEST(RequestLine, RefusesRepeatedKeysAndDeepNesting) {
  const std::string deep =
      R"({"id":4,"cmd":"connections_create","args":{"data":{"options":)" + nested_arrays(100000) + "}}}";
  struct Case {
    std::string line;
    Json id;
    std::string message;
  } cases[] = {
      {R"({"id":1,"cmd":"rows_truncate","args":{"cascade":true,"cascade":false}})", 1,
       "invalid args `cascade` for command `rows_truncate`: duplicate field `cascade` at line 1 column 62"},
      {R"({"id":"q","cmd":"db_queries_execute","args":{"options":{"limit":1,"limit":2}}})", "q",
       "invalid args `options` for command `db_queries_execute`: duplicate field `limit` at line 1 column "
       "73"},
      {R"({"id":3,"cmd":"a","cmd":"b"})", 3, "duplicate field `cmd` at line 1 column 23"},
      {deep, 4,
       "invalid args `data` for command `connections_create`: recursion limit exceeded at line 1 column 186"},
      // The id is read by a scan of the top-level members, whatever the rest of the line holds.
      {R"({"id":5,"cmd":"x","args":{"a":[1,}})", 5,
       "invalid args `a` for command `x`: expected value at line 1 column 34"},
      {R"({"cmd":"x","args":{"a":"}{\"id\":1","b":1e999},"id":"late"})", "late", ""},
      {R"({"id":6.5,"cmd":"x","args":{"a":1e999}})", nullptr, ""},
      {R"({"args":{"id":7,"x":1e999},"cmd":"x"})", nullptr, ""},
      {R"([{"id":8}, 1e999])", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto parsed = host::parse_request_line(c.line);
    ASSERT_TRUE(std::holds_alternative<host::RequestLineError>(parsed)) << c.line.substr(0, 80);
    const auto& error = std::get<host::RequestLineError>(parsed);
    EXPECT_EQ(error.id, c.id) << c.line.substr(0, 80);
    if (!c.message.empty()) {
      EXPECT_EQ(error.message, c.message);
    }
  }
}

// A number no double holds makes the line unreadable, not its id: the answer reaches the caller.
TEST(JsonLinesTransport, AnswersALineWithANumberOutOfRangeToItsId) {
  auto result =
      run_quillmere({},
                    "{\"id\":9,\"cmd\":\"app_get_version\",\"args\":{\"x\":1e309}}\n"
                    "{\"id\":\"s\",\"cmd\":\"settings_set\",\"args\":{\"key\":\"a\",\"value\":1e400}}\n"
                    "{\"id\":10,\"cmd\":\"app_get_version\",\"args\":{}}\n");
  EXPECT_EQ(result.exit_status, 0);
  auto lines = json_lines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(Json::parse(lines[0])["id"], 9) << lines[0];
  EXPECT_TRUE(Json::parse(lines[0]).contains("err")) << lines[0];
  EXPECT_EQ(Json::parse(lines[1])["id"], "s") << lines[1];
  EXPECT_EQ(lines[2], R"({"id":10,"ok":"0.13.0"})");
}

// Bytes that are not UTF-8 make a line unreadable as JSON text, yet its id can still be read: the
// answer carries it, unless the id itself holds such bytes and so could not be matched.
TEST(JsonLinesTransport, AnswersALineWithBytesThatAreNotUtf8ToItsId) {
  auto result = run_quillmere({},
                              "{\"id\":5,\"cmd\":\"app_get_version\",\"args\":{\"a\":\"\xff\"}}\n"
                              "{\"id\":\"six\",\"cmd\":\"app_get\xc3(version\",\"args\":{}}\n"
                              "{\"id\":\"x\xfe\",\"cmd\":\"app_get_version\"}\n"
                              "{\"id\":7,\"cmd\":\"app_get_version\",\"args\":{}}\n");
  EXPECT_EQ(result.exit_status, 0);
  auto lines = json_lines(result.out);
  ASSERT_EQ(lines.size(), 4u) << result.out;
  const Json first = Json::parse(lines[0]);
  EXPECT_EQ(first["id"], 5);
  EXPECT_EQ(first["err"],
            "invalid args `a` for command `app_get_version`: invalid unicode code point at line 1 "
            "column 47");
  const Json second = Json::parse(lines[1]);
  EXPECT_EQ(second["id"], "six");
  EXPECT_TRUE(second["err"].get<std::string>().starts_with("invalid unicode code point")) << lines[1];
  EXPECT_EQ(Json::parse(lines[2])["id"], nullptr);
  EXPECT_EQ(lines[3], R"({"id":7,"ok":"0.13.0"})");
}

// A line may start with a UTF-8 byte-order mark, as a JSON reader allows: it is skipped and the
// request answered under its id; a line of a mark alone is a blank line.
TEST(JsonLinesTransport, SkipsALeadingByteOrderMark) {
  auto result =
      run_quillmere({},
                    "\xEF\xBB\xBF{\"id\":112,\"cmd\":\"app_get_version\",\"args\":{}}\n"
                    "\xEF\xBB\xBF\n"
                    "\xEF\xBB\xBF{\"id\":113,\"cmd\":\"app_get_version\",\"args\":{\"a\":\"\xff\"}}\n"
                    "\xEF\xBB\xBF\xEF\xBB\xBF{\"id\":114,\"cmd\":\"app_get_version\"}\n");
  EXPECT_EQ(result.exit_status, 0);
  auto lines = json_lines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[0], R"({"id":112,"ok":"0.13.0"})");
  EXPECT_EQ(Json::parse(lines[1])["id"], 113) << lines[1];
  // Only one mark is a mark: a second is no JSON.
  EXPECT_EQ(Json::parse(lines[2])["id"], nullptr) << lines[2];
  const auto parsed = host::parse_request_line("\xEF\xBB\xBF{\"id\":\"x\",\"cmd\":\"c\"}");
  ASSERT_TRUE(std::holds_alternative<host::RequestLine>(parsed));
  EXPECT_EQ(std::get<host::RequestLine>(parsed).id, "x");
  EXPECT_EQ(host::oversized_request_line("\xEF\xBB\xBF{\"id\":7,\"cmd\":", 100, 10).id, 7);
}

// The deep line is answered and the process goes on serving the next request.
TEST(JsonLinesTransport, AnswersADeeplyNestedArgumentAndKeepsServing) {
  auto result = run_quillmere(
      {}, R"({"id":1,"cmd":"connections_create","args":{"data":{"name":"n","config":)" +
              nested_arrays(100000) + "}}}\n" + R"({"id":2,"cmd":"app_get_version","args":{}})" + "\n");
  EXPECT_EQ(result.exit_status, 0);
  auto lines = json_lines(result.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Json::parse(lines[0])["id"], 1);
  EXPECT_TRUE(Json::parse(lines[0])["err"].get<std::string>().starts_with(
      "invalid args `data` for command `connections_create`: recursion limit exceeded"));
  EXPECT_EQ(lines[1], R"({"id":2,"ok":"0.13.0"})");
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
