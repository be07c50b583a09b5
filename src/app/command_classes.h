#pragma once

#include <optional>
#include <string_view>

namespace quillmere::app {

// What a command does with a database connection, which decides how it reaches the provider
// (providers/database/runtime/provider_lease.h) and which guarantees the conformance suite holds
// it to. Every command of the set has one.
enum class CommandClass {
  NoDatabase,     // never sends anything to a database server (the catalogue, settings, files,
                  // cancels; disconnect and delete, which stop what runs and never wait for it)
  CoreRead,       // a read the core makes for itself: never waits behind a user's statement
  UserStatement,  // runs the user's own text
  UserWrite,      // a write the user asked for by the command, written by the core
  LongJob,        // an export, import, backup, restore or download, with a cancel of its own
};

// The command's class; none for a name the table does not know.
std::optional<CommandClass> command_class(std::string_view name);

}  // namespace quillmere::app
