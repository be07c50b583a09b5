#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/json/json.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// The quillmere executable serving JSON lines, driven one request at a time the way a front end
// drives it: each request waits for its reply before the next is sent. HOME and XDG_DATA_HOME
// point at a temporary directory of the session's own. Standard error is discarded.
class QuillmereSession {
 public:
  QuillmereSession();
  ~QuillmereSession();
  QuillmereSession(const QuillmereSession&) = delete;
  QuillmereSession& operator=(const QuillmereSession&) = delete;

  // Sends {"id", "cmd", "args"} and answers the reply line of that id ({"id", "ok"} or
  // {"id", "err"}), or a null value when none came within the limit.
  Json request(const std::string& command, const Json& args, int timeout_seconds = 30);
  // The same in two halves, so several requests can be in flight at once: `send` answers the
  // request's id, `reply` waits for that id's reply (kept when it came while waiting for another).
  int send(const std::string& command, const Json& args);
  Json reply(int id, int timeout_seconds = 30);
  // The event lines ({"event", "payload"}) read so far, those `finish` reads included.
  const std::vector<Json>& events() const { return events_; }
  // Closes standard input and answers the exit status (-1 when the program had to be killed).
  int finish(int timeout_seconds = 30);
  // The application data directory the program uses (it holds "quillmere.db").
  std::filesystem::path data_dir() const { return home_.path() / "com.quillmere.desktop"; }

 private:
  // The next line of standard output, or false at the deadline or the end of output.
  bool read_line(std::string& line, long deadline);

  TempDir home_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<Json> events_;
  std::vector<Json> replies_;  // replies read while waiting for another id
  int next_id_ = 1;
};

}  // namespace quillmere::testing
