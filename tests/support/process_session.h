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
  // A session on the home directory of an earlier one (its stored connections and key).
  explicit QuillmereSession(std::filesystem::path home);
  ~QuillmereSession();
  QuillmereSession(const QuillmereSession&) = delete;
  QuillmereSession& operator=(const QuillmereSession&) = delete;

  // Sends {"id", "cmd", "args"} and answers the reply line of that id ({"id", "ok"} or
  // {"id", "err"}), or a null value when none came within the limit.
  Json request(const std::string& command, const Json& args, int timeout_seconds = 30);
  // The same in two halves, so several requests can be in flight at once: `send` answers the
  // request's id, `reply` waits for that id's reply (kept when it came while waiting for another).
  int send(const std::string& command, const Json& args);
  // Writes one request line as given, for lines a JSON writer would not produce (bytes that are not
  // UTF-8); answers false when the program no longer reads.
  bool send_line(const std::string& line);
  Json reply(int id, int timeout_seconds = 30);
  // The line of the last reply `reply` answered, as the program wrote it (byte for byte).
  const std::string& last_reply_line() const { return last_reply_line_; }
  // The event lines ({"event", "payload"}) read so far, those `finish` reads included.
  const std::vector<Json>& events() const { return events_; }
  // The channel message lines ({"channel", "message"}) read so far, byte for byte.
  const std::vector<std::string>& channel_lines() const { return channel_lines_; }
  // Output lines that are no JSON objects (the migration runner's at start-up).
  const std::vector<std::string>& other_lines() const { return other_lines_; }
  // Replies read so far that no `reply` call has taken: a second reply to one id lands here.
  const std::vector<Json>& unclaimed_replies() const { return replies_; }
  // Closes standard input and answers the exit status (-1 when the program had to be killed).
  int finish(int timeout_seconds = 30);
  // The application data directory the program uses (it holds "quillmere.db").
  std::filesystem::path data_dir() const { return home_dir_ / "com.quillmere.desktop"; }
  const std::filesystem::path& home_dir() const { return home_dir_; }
  // The program's process id (-1 when it could not be started).
  pid_t pid() const { return pid_; }

 private:
  // The next line of standard output, or false at the deadline or the end of output.
  bool read_line(std::string& line, long deadline);

  TempDir home_;
  std::filesystem::path home_dir_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<Json> events_;
  std::vector<std::string> channel_lines_;
  std::vector<std::string> other_lines_;
  std::vector<Json> replies_;             // replies read while waiting for another id
  std::vector<std::string> reply_lines_;  // the lines of replies_, in the same order
  std::string last_reply_line_;
  int next_id_ = 1;
};

}  // namespace quillmere::testing
