#pragma once

#include "host/app.h"

namespace quillmere {
class Runtime;
}

namespace quillmere::app {

enum class RunEvent { Ready, ExitRequested };

// Ready: 100 ms later the pool heartbeat starts on the runtime. ExitRequested: blocks until every
// live pooled connection has been disconnected, at most about 5 s so that a hung server cannot
// hold the exit, then pauses 100 ms. Before setup (no pool in managed state) nothing is done.
void handle_run_event(const host::AppHandle& app, Runtime& runtime, RunEvent event);

}  // namespace quillmere::app
