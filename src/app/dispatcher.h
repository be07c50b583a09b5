#pragma once

#include <memory>

#include "api/command_table.h"
#include "host/app.h"
#include "support/runtime/runtime.h"

namespace quillmere::app {

// Matches each invocation's name against the command set: synchronous commands are answered before
// this returns, the others run as detached tasks on the runtime, or on the delivering thread
// itself when it could hand its other duty on (Invocation::hand_off). Returns false, leaving the
// invocation unanswered, for a name outside the set.
bool invoke_dispatcher(const api::CommandTable& table, Runtime& runtime, host::Invocation&& invocation);

// Installs the dispatcher as the application's one invoke handler. The table and the runtime must
// outlive the application's invocations.
void install_invoke_dispatcher(host::App& app, std::shared_ptr<const api::CommandTable> table,
                               Runtime& runtime);

}  // namespace quillmere::app
