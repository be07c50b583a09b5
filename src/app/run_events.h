#pragma once

#include <chrono>

#include "host/app.h"

namespace quillmere {
class Runtime;
}

namespace quillmere::app {

enum class RunEvent { Ready, ExitRequested };

// How long the exit may take, so that a hung server or statement cannot hold it.
inline constexpr std::chrono::seconds kExitBound{5};
// The part of that bound the exit pass has after end of input: a stopped backup's tool cancels on
// its server and exits, and the run is recorded, within it (one second was too short under load).
inline constexpr std::chrono::seconds kExitPassShare{2};

// Ready: 100 ms later the pool heartbeat starts on the runtime. ExitRequested: the exit pass with
// kExitBound from now. Before setup (no pool in managed state) nothing is done.
void handle_run_event(const host::AppHandle& app, Runtime& runtime, RunEvent event);

// The exit pass: ends every Redis subscription, then cancels every running query, has the
// connection service forget every runtime password and the active list and disconnect every live
// connection, and closes what else the pool holds, all at once; waits for them until `deadline` at
// most, then pauses 100 ms when a connection was live.
void run_exit_pass(const host::AppHandle& app, std::chrono::steady_clock::time_point deadline);

}  // namespace quillmere::app
