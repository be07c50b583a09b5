#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include "host/app.h"

namespace quillmere::host {

// Well above the largest argument a front end sends (an import's data).
constexpr std::size_t kDefaultMaxRequestLineBytes = 64u << 20;

// JSON lines on a pair of streams. Each input line is a request; answers, events and channel messages
// are written as lines. Returns at end of input once every request read has been answered, or when
// `answer_wait` has passed since then; nothing more is written to `out` after it returns. Answers
// the time input ended. A line longer than `max_line_bytes` is refused unread (answered under
// its id when the line's start tells it).
std::chrono::steady_clock::time_point run_json_lines(
    App& app, std::FILE* in, std::FILE* out,
    std::chrono::milliseconds answer_wait = std::chrono::milliseconds::max(),
    std::size_t max_line_bytes = kDefaultMaxRequestLineBytes);

// One command: prints its answer (the JSON value, or the rejection) as the last line of `out`.
// Returns 0 when the command succeeded and 1 when it was rejected.
int run_invoke_once(App& app, const std::string& command, const std::string& args_text, std::FILE* out);

}  // namespace quillmere::host
