#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace quillmere {

// Every thread the program does not join starts here, so that the process's end can wait for it.
// Such threads are short (a ping, a cancel, a close, each with its own deadline), but one still
// running while the static destructors run meets destroyed libraries (the log, the drivers' own
// state) and crashes the exit.

// Starts a thread running `body` and counts it until `body` has returned and its captures are
// freed. Throws std::system_error when the system refuses a thread (nothing is counted then).
void start_detached_thread(std::function<void()> body);

// Counts the calling thread, which its owner is about to detach, until the thread ends (at its
// thread-local clean-up). For a thread that must let go of itself, such as one destroying the object
// that owns it.
void count_current_thread_as_detached();

// Threads started above whose body has not yet returned.
std::size_t detached_threads_running();

// Waits up to `bound` for every detached thread to end; true when none runs any more.
bool wait_for_detached_threads(std::chrono::milliseconds bound);

// Ends the process with `status`. Waits up to `bound` for the detached threads; when they have all
// ended the normal exit runs (static destructors included), otherwise stdout and stderr are flushed
// and the process ends at once, without running any destructor under the threads still running.
[[noreturn]] void exit_after_detached_threads(int status, std::chrono::milliseconds bound);

}  // namespace quillmere
