// Every command of the program, driven through its JSON lines with arguments a careless or hostile
// front end could send: each request must get exactly one answer with its id, a rejection must be
// the framework's argument text or an AppError object, and the program must stay up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/command_keys.h"
#include "app/command_set.h"
#include "support/process_session.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::QuillmereSession;

// Commands that reach the outside world (downloads, the maker's service, AI providers, backup tools,
// servers named in a configuration, files named by path, the system opener). They get only values
// whose shape no handler accepts, with the other keys absent, and each must be refused. Connecting
// by id is not among them: the only stored connection is the sweep's own SQLite one.
const std::regex kOutsideWorld(
    "(.*download.*|updates_.*|feedback_.*|assistant_provider_(models_list|test_connection)|"
    "assistant_copilot_.*|assistant_chat_send|backups_start|restores_start|cli_databases_.*|"
    "cli_tools_check_.*|connections_(test_config|export|import)|exports_(query|table|tables|database)|"
    "imports_(preview.*|from_.*)|.*open.*|.*reveal.*)");

// Commands that act on the outside world with no argument at all: never sent.
const std::vector<std::string> kNeverSent = {"promo_get", "assistant_copilot_start_device_flow"};

struct Hostile {
  const char* label;
  std::string text;  // the value as JSON text, spliced into the request line
  bool shape_only;   // no handler reads this shape as a value it acts on
};

std::string nested(const char* open, const char* close, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += "1";
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

// "0,0,...,0", `count` items.
std::string zeros(int count) {
  std::string out = "0";
  for (int i = 1; i < count; ++i) out += ",0";
  return out;
}

const std::vector<Hostile>& hostile_values() {
  static const std::vector<Hostile> values = {
      {"null", "null", true},
      {"number", "42", true},
      {"string", R"("text")", false},
      {"empty string", R"("")", false},
      {"bool", "true", true},
      {"object", R"({"unexpected":{"a":[1]}})", false},
      {"array", R"([1,"a",null])", true},
      {"huge string", "\"" + std::string(1 << 20, 'a') + "\"", false},
      {"negative", "-1", false},
      {"int64 min", std::to_string(std::numeric_limits<std::int64_t>::min()), false},
      {"2^63", "9223372036854775808", false},
      {"huge float", "1e308", false},
      {"deep array", nested("[", "]", 10000), true},
      {"deep object", nested("{\"a\":", "}", 10000), false},
      {"unknown id", R"("00000000-0000-4000-8000-00000000dead")", false},
      {"NUL byte", R"("a\u0000b")", false},
      {"fraction", "1.5", false},
      {"long array", "[" + zeros(100000) + "]", true},
  };
  return values;
}

// What may never show in an answer: the text of a library's or the runtime's own exception.
const std::vector<std::string> kLeaks = {"json.exception", "basic_string", "std::",
                                         "nlohmann",       "vector::",     "bad_alloc",
                                         "stoi",           "stol",         "terminate called"};

// An editor session of the sweep's own, on the sample connection.
const char* const kSessionId = "sweep-session";

class Sweep {
 public:
  Sweep(std::string command, bool outside) : command_(std::move(command)), outside_(outside) {}

  // Sends one request line with `args_text` as its arguments (none when empty) and checks its answer.
  Json exchange(const std::string& args_text, const std::string& label, int timeout_seconds = 20) {
    const int id = next_id_++;
    std::string line = R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + command_ + "\"";
    if (!args_text.empty()) line += R"(,"args":)" + args_text;
    line += "}\n";
    if (!session_.send_line(line)) {
      fault(label, "the program no longer reads its input");
      ++silent_;
      return nullptr;
    }
    return check(session_.reply(id, timeout_seconds), id, label);
  }

  Json check(const Json& reply, int id, const std::string& label) {
    if (reply.is_null()) {
      fault(label, "no answer");
      ++silent_;
      return reply;
    }
    const std::string text = check_no_leak(reply, label);
    if (reply.value("id", Json()) != id) fault(label, "answered with another id: " + text.substr(0, 200));
    if (reply.contains("ok") == reply.contains("err"))
      fault(label, "neither ok nor err: " + text.substr(0, 200));
    if (const auto err = reply.find("err"); err != reply.end()) {
      // Plain text only from argument reading (the framework's form) or the line reader's refusal of
      // the request's own shape.
      const std::string plain = err->is_string() ? err->get<std::string>() : "";
      const bool framework_text = plain.rfind("invalid args `", 0) == 0 || plain.rfind("request ", 0) == 0;
      const bool app_error = err->is_object() && err->contains("code") && (*err)["code"].is_string() &&
                             err->contains("message") && (*err)["message"].is_string();
      if (!framework_text && !app_error) fault(label, "rejection is no AppError: " + text.substr(0, 300));
      if (app_error && (*err)["code"] == "SYS_010") fault(label, "internal error: " + text.substr(0, 300));
    } else if (outside_) {
      fault(label, "accepted by a command that reaches outside: " + text.substr(0, 200));
    }
    return reply;
  }

  // A first value for a key: the session's own connection and the sample table where the name says
  // so, then an unknown id and one value of each shape.
  std::vector<Json> candidates(const std::string& name) const {
    std::vector<Json> out;
    if (name == "connectionId" || name == "id") out.push_back(connection_id_);
    if (name == "table" || name == "tableName") out.push_back("customers");
    if (name == "databaseName" || name == "database") out.push_back("main");
    if (name == "query") out.push_back("SELECT 1");
    if (name == "column") out.push_back("email");
    if (name == "rowId") out.push_back(1);
    if (name == "sessionId") out.push_back(kSessionId);
    for (const char* text :
         {R"("00000000-0000-4000-8000-00000000dead")", R"("sqlite")", "1", "true", "{}", R"(["x"])"})
      out.push_back(Json::parse(text));
    return out;
  }

  // The required keys and values that get a request past argument reading, found by answering each
  // "missing required key" or "missing field" with a value of the first shape the handler accepts
  // (a missing field goes into the object set last). Bounded in steps.
  Json find_base_args() {
    static const std::regex args_key("^invalid args `(\\w+)`");
    static const std::regex missing_field("missing field `(\\w+)`");
    Json base = Json::object();
    std::map<std::string, std::size_t> tried;  // by JSON pointer
    std::string last;                          // the pointer set last
    for (int step = 0; step < 60 && silent_ == 0; ++step) {
      const Json reply = exchange(base.dump(), "discovery " + base.dump());
      const std::string err =
          reply.contains("err") && reply["err"].is_string() ? reply["err"].get<std::string>() : "";
      std::smatch m;
      if (!std::regex_search(err, m, args_key)) break;
      std::string path = "/" + m[1].str();
      std::smatch field;
      if (last.rfind(path, 0) == 0) {
        if (std::regex_search(err, field, missing_field)) {
          std::string object = last;
          if (!base[Json::json_pointer(object)].is_object()) object = object.substr(0, object.rfind('/'));
          path = object + "/" + field[1].str();
        } else {
          path = last;
        }
      }
      const auto values = candidates(path.substr(path.rfind('/') + 1));
      const std::size_t next = tried.count(path) ? tried[path] + 1 : 0;
      if (next >= values.size()) break;
      tried[path] = next;
      base[Json::json_pointer(path)] = values[next];
      last = path;
    }
    return base;
  }

  // The JSON pointer of every member of `node`, members of nested objects included.
  static void add_paths(const Json& node, const std::string& at, std::set<std::string>& out) {
    for (const auto& [key, value] : node.items()) {
      out.insert(at + "/" + key);
      if (value.is_object()) add_paths(value, at + "/" + key, out);
    }
  }

  // A connection of the session's own on a copy of the sample database, connected.
  void open_sample_connection() {
    const Json path = session_.request("connections_ensure_sample_db", Json::object());
    const Json created = session_.request("connections_create",
                                          {{"data",
                                            {{"name", "Sample"},
                                             {"type", "sqlite"},
                                             {"config", {{"type", "sqlite"}, {"filePath", path["ok"]}}}}}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    connection_id_ = created["ok"]["id"];
    ASSERT_TRUE(session_.request("connections_connect", {{"id", connection_id_}}).contains("ok"));
    ASSERT_TRUE(session_.request("sessions_create", {{"sessionId", kSessionId}}).contains("ok"));
    ASSERT_TRUE(
        session_
            .request("sessions_set_connection", {{"sessionId", kSessionId}, {"connectionId", connection_id_}})
            .contains("ok"));
  }

  void run(const std::set<std::string>& harvested_keys) {
    ASSERT_TRUE(session_.request("app_get_version", Json::object()).contains("ok"))
        << "the program did not start";
    const std::size_t startup_lines = session_.other_lines().size();

    for (const char* args : {"", "{}", "null", "[]", R"("text")", "7"})
      exchange(args, std::string("args ") + args);
    if (!outside_) open_sample_connection();
    if (::testing::Test::HasFatalFailure()) return;
    const Json base = outside_ ? Json::object() : find_base_args();
    // Every key the handler's file reads, and every member of the arguments found above, nested
    // ones included, by JSON pointer.
    std::set<std::string> paths;
    for (const auto& key : harvested_keys) paths.insert("/" + key);
    add_paths(base, "", paths);

    static const std::string kSlot = "\"__hostile_slot__\"";
    for (const auto& path : paths) {
      Json args = base;
      args[Json::json_pointer(path)] = "__hostile_slot__";
      const std::string with_slot = args.dump();
      const std::size_t at = with_slot.find(kSlot);
      for (const auto& value : hostile_values()) {
        if (outside_ && !value.shape_only) continue;
        if (silent_ >= 3) break;  // a command that hangs: one failure, not hundreds of waits
        std::string text = with_slot;
        text.replace(at, kSlot.size(), value.text);
        exchange(text, path + " = " + value.label);
      }
    }

    // Sixteen of the same request in flight at once.
    std::vector<int> ids;
    for (int i = 0; i < 16 && silent_ < 3; ++i) {
      const int id = next_id_++;
      ids.push_back(id);
      session_.send_line(Json{{"id", id}, {"cmd", command_}, {"args", base}}.dump() + "\n");
    }
    for (int id : ids) check(session_.reply(id, 60), id, "burst " + std::to_string(id));

    EXPECT_TRUE(session_.request("app_get_version", Json::object()).contains("ok"))
        << "the program went down";
    for (const auto& reply : session_.unclaimed_replies())
      fault("after the sweep", "an answer nobody asked for: " + reply.dump().substr(0, 200));
    for (const auto& event : session_.events()) check_no_leak(event, "event");
    for (std::size_t i = startup_lines; i < session_.other_lines().size(); ++i)
      fault("after start-up", "a line that is no JSON object: " + session_.other_lines()[i].substr(0, 200));
    EXPECT_EQ(session_.finish(), 0) << "the program did not end cleanly";
    std::string report;
    for (std::size_t i = 0; i < faults_.size() && i < 40; ++i) report += "\n  " + faults_[i];
    EXPECT_TRUE(faults_.empty()) << faults_.size() << " faults:" << report;
  }

 private:
  // The message's text, after noting each leaked exception text in it.
  std::string check_no_leak(const Json& message, const std::string& label) {
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    for (const auto& leak : kLeaks)
      if (text.find(leak) != std::string::npos) fault(label, "leaks '" + leak + "': " + text.substr(0, 300));
    return text;
  }

  void fault(const std::string& label, const std::string& what) {
    faults_.push_back(label.substr(0, 120) + ": " + what);
  }

  std::string command_;
  bool outside_;
  QuillmereSession session_;
  std::vector<std::string> faults_;
  int next_id_ = 100000;  // apart from the session's own ids
  int silent_ = 0;
  std::string connection_id_ = "00000000-0000-4000-8000-00000000dead";
};

std::vector<std::string> swept_commands() {
  std::vector<std::string> out;
  for (auto& name : app::build_command_table().names())
    if (std::find(kNeverSent.begin(), kNeverSent.end(), name) == kNeverSent.end()) out.push_back(name);
  return out;
}

class HostileRequests : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileRequests, AnswersEachOnceAndStaysUp) {
  static const auto keys = testing::command_keys_in_sources(fs::path(QM_SOURCE_DIR) / "src" / "api");
  // A path argument the program takes as relative lands in this test's own directory.
  testing::TempDir cwd;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(cwd.path());
  struct Restore {
    fs::path path;
    ~Restore() { fs::current_path(path); }
  } restore{old_cwd};
  const auto found = keys.find(GetParam());
  Sweep sweep(GetParam(), std::regex_match(GetParam(), kOutsideWorld));
  sweep.run(found == keys.end() ? std::set<std::string>{} : found->second);
}

INSTANTIATE_TEST_SUITE_P(Commands, HostileRequests, ::testing::ValuesIn(swept_commands()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Bytes that are no UTF-8 inside an argument string, raw or as an escaped lone surrogate: the line
// reader rejects the line, and each line still gets one answer carrying its own id; an id that
// itself holds such bytes could not be matched, so its answer carries null. The program stays up.
TEST(HostileRequestLines, BytesThatAreNoUtf8GetOneAnswerEach) {
  QuillmereSession session;
  ASSERT_TRUE(session.request("app_get_version", Json::object()).contains("ok"));
  const std::vector<std::string> lines = {
      "{\"id\":900001,\"cmd\":\"files_get_size\",\"args\":{\"filePath\":\"a\xff\xfe\"}}\n",
      "{\"id\":900002,\"cmd\":\"connections_tags_create\",\"args\":{\"data\":{\"name\":\"\xc3\"}}}\n",
      "{\"id\":900003,\"cmd\":\"history_search\",\"args\":{\"searchTerm\":\"\xed\xa0\x80\"}}\n",
      "{\"id\":900004,\"cmd\":\"files_get_size\",\"args\":{\"filePath\":\"\\ud800\"}}\n",
      "{\"id\":900005,\"cmd\":\"files_get_size\",\"args\":{\"filePath\":\"a\\udc00\"}}\n",
      "{\"id\":900006,\"cmd\":\"files_get_size\",\"args\":{\"filePath\":\"\\ud83d\\ude00\\ud800\"}}\n",
  };
  std::size_t answered = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(session.send_line(lines[i]));
    if (!session.reply(900001 + static_cast<int>(i), 2).is_null()) ++answered;
  }
  EXPECT_TRUE(session.request("app_get_version", Json::object()).contains("ok"));
  EXPECT_EQ(answered, lines.size());
  ASSERT_TRUE(session.send_line("{\"id\":\"a\\udc00\",\"cmd\":\"app_get_version\",\"args\":{}}\n"));
  EXPECT_TRUE(session.request("app_get_version", Json::object()).contains("ok"));
  EXPECT_EQ(session.unclaimed_replies().size(), 1u);
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere
