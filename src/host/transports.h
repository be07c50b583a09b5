#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "host/app.h"

namespace quillmere::host {

// Well above the largest argument a front end sends (an import's data).
constexpr std::size_t kDefaultMaxRequestLineBytes = 64u << 20;

// Runs `task` on a thread that is free now; false, dropping it, when none is (Runtime::spawn_at_once).
using ThreadStarter = std::function<bool(std::function<void()> task)>;

// JSON lines on a pair of streams. Each input line is a request; answers, events and channel messages
// are written as lines. Returns at end of input once every request read has been answered, or when
// `answer_wait` has passed since then; nothing more is written to `out` after it returns. Answers
// the time input ended. A line longer than `max_line_bytes` is refused unread (answered under
// its id when the line's start tells it).
// With `start_reader`, the input is read on the threads it gives, and the thread that read a
// request hands the reading to a fresh one and runs the command itself (Invocation::hand_off):
// no thread is woken on a request's way to its command. Without it, or while it gives no thread,
// the calling thread reads.
std::chrono::steady_clock::time_point run_json_lines(
    App& app, std::FILE* in, std::FILE* out,
    std::chrono::milliseconds answer_wait = std::chrono::milliseconds::max(),
    std::size_t max_line_bytes = kDefaultMaxRequestLineBytes, ThreadStarter start_reader = {});

// One command: prints its answer (the JSON value, or the rejection) as the last line of `out`.
// Returns 0 when the command succeeded and 1 when it was rejected.
int run_invoke_once(App& app, const std::string& command, const std::string& args_text, std::FILE* out);

}  // namespace quillmere::host
