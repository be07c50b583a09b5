#pragma once

namespace quillmere::app {

// Before anything else runs: the MongoDB driver's counters segment loses its name (so that it ends
// with the process), standard streams closed at start are reopened on /dev/null (aborting if that
// fails), SIGPIPE is ignored so writes to a closed pipe fail with an error, and a stack overflow on
// the main thread is reported on standard error before the process aborts.
void prepare_process();

}  // namespace quillmere::app
