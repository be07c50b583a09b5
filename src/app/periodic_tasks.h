#pragma once

#include <memory>

namespace quillmere {
class Runtime;
}
namespace quillmere::services {
class Services;
}

namespace quillmere::app {

// Starts the background tasks once, each making its first pass at once and running until the
// process ends: the query auto-timeout (every 60 s, cancels queries running for more than 300 s).
// The idle-session cleanup (every 600 s, sessions idle for more than 1800 s) goes first here once
// the session service exists.
void start_periodic_tasks(Runtime& runtime, const std::shared_ptr<services::Services>& services);

}  // namespace quillmere::app
