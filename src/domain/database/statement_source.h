#pragma once

namespace quillmere {

// Who wrote the statements that a provider's plain reads and writes carry.
enum class StatementSource {
  // A user's text (the default): it waits as long as the server computes, and it may change the
  // server session (settings, roles, locks, temporary tables, cursors, listens), which the next
  // command on that connection must not inherit.
  User,
  // A statement the core wrote for its own purposes (row edits, listings): an engine that bounds
  // its waits gives it the connection's reply deadline.
  Core,
  // A read the core wrote itself (a page of a table): as Core, and it leaves the server session as
  // it found it, so the pooled connection it ran on goes back without a session reset.
  CoreRead,
};

}  // namespace quillmere
