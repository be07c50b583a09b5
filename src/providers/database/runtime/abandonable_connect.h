#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace quillmere {

// For the engines whose login waits where no abort reaches (a driver's own wait, a pool's
// handshake, a client library's blocking call): a disconnect or delete during a user's connect
// (ConnectAbortScope) ends the wait for the login at once, and the login is left to finish by
// itself.

// Waits on `changed`, `lock` held, until `ready` answers true or `until` passes (none: no limit).
// On a user's connect it waits in short slices and throws connect_ended_error once the connect was
// ended. Answers whether `ready` held.
bool wait_for_connect_step(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                           std::optional<std::chrono::steady_clock::time_point> until,
                           const std::function<bool()>& ready);

// Runs `login` and rethrows what it throws. Outside a user's connect it runs on the calling thread.
// On one it runs on a thread of its own, and a disconnect or delete meanwhile throws
// connect_ended_error here at once: the login then finishes alone and its outcome is dropped, so it
// must own everything it uses (captured by value) and free what it made as it is destroyed.
void run_abandonable_connect(std::function<void()> login);

}  // namespace quillmere
