#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.h"

namespace quillmere::testing {

// The behaviours every engine is held to.
enum class Behaviour {
  CancelBeforeStart,
  CancelRightAfterExecute,
  CancelMidStatement,
  CancelWhileWaitingForTheProvider,
  CancelAfterCompletion,
  DisconnectDuringStatement,
  ExitDuringStatement,
  DisconnectDuringUntrackedStatement,
  ExitDuringUntrackedStatement,
  StalledServer,
  SessionState,
  ReadOnly,
  ReplyOverTheCap,
  BrowseOnAStalledServer,
  BrowseDuringAStatement,
  DeleteDuringStatement,
  ExportCancelledBehindAStatement,
  ReadOnlyOnEveryPath,
  BrowseCancelledBehindAStatement,
};
inline constexpr Behaviour kBehaviours[] = {
    Behaviour::CancelBeforeStart,
    Behaviour::CancelRightAfterExecute,
    Behaviour::CancelMidStatement,
    Behaviour::CancelWhileWaitingForTheProvider,
    Behaviour::CancelAfterCompletion,
    Behaviour::DisconnectDuringStatement,
    Behaviour::ExitDuringStatement,
    Behaviour::DisconnectDuringUntrackedStatement,
    Behaviour::ExitDuringUntrackedStatement,
    Behaviour::StalledServer,
    Behaviour::SessionState,
    Behaviour::ReadOnly,
    Behaviour::ReplyOverTheCap,
    Behaviour::BrowseOnAStalledServer,
    Behaviour::BrowseDuringAStatement,
    Behaviour::DeleteDuringStatement,
    Behaviour::ExportCancelledBehindAStatement,
    Behaviour::ReadOnlyOnEveryPath,
    Behaviour::BrowseCancelledBehindAStatement,
};

// How far the long statement got on a peer that lists no sessions.
enum class PeerStatement { NotSeen, Running, Stopped };

// One engine's row of the table: how to reach its local server or peer, the statements the
// behaviours run, and for each behaviour it cannot pass yet, why.
struct EngineRow {
  std::string name;
  // Where a connection goes: its name, the host and port to reach the server at (a proxy's, for
  // the stall cases; an empty host for the server's own), a folder for file databases.
  struct Place {
    std::string name;
    std::string host;
    int port = 0;
    std::string scratch_dir;
  };
  // The connection form (`connections_create` data) of the local server; none when the server's
  // variable is unset (the test skips, or fails under CI).
  std::function<std::optional<Json>(const Place& place)> form;
  // The server's own host and port, for a proxy in front of it.
  std::function<std::optional<std::pair<std::string, int>>()> address;
  // Runs for far longer than any bound here (a minute or more) unless it is stopped. `{m}` stands
  // for the test's marker, in this and in `sessions_running_long`.
  std::string long_statement;
  std::string quick_statement;
  // Counts the server sessions still running `long_statement` (none where the server cannot list
  // them).
  std::optional<std::string> sessions_running_long;
  // For a peer that lists no sessions: how far the long statement of the marker (the argument)
  // got there. Empty where the peer cannot tell.
  std::function<PeerStatement(const std::string& marker)> peer_statement;
  // A statement changing a session setting, and one reading it back as a one-cell result; the
  // value the read answers in a fresh session.
  std::optional<std::string> set_session, show_session;
  std::string session_default;
  // Writes on a read-only connection; each must be refused and leave `count_rows` unchanged.
  // `{t}` stands for the test table, made by `setup` on a writable connection.
  std::vector<std::string> setup;
  std::string count_rows;
  std::vector<std::string> write_forms;
  // Removes what `setup` made.
  std::string teardown = "DROP TABLE {t}";
  // The database `tables_list` browses, and how its error names a reply deadline of 1500 ms.
  std::string browse_database;
  std::string deadline_text = "1500 ms";
  // A reply of several MiB (one cell), for a connection whose result cap is one MiB.
  std::string big_reply;
  // One session per connection (no second server connection beside a running statement): a browse
  // during a statement waits for it at most the reply deadline, then answers CONN_001 naming the
  // busy connection.
  bool one_session = false;
  // For a peer that keeps no tables: the statements naming the table (the argument) that reached
  // it outside a transaction it was then told to roll back, each a change a server would keep.
  // Empty where the peer cannot tell; `count_rows` is then a plain read of the peer.
  std::function<std::vector<std::string>(const std::string& table)> peer_kept_writes;
  std::map<Behaviour, std::string> pending;
};

const std::vector<EngineRow>& engine_rows();

}  // namespace quillmere::testing
