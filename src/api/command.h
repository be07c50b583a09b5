#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/command_args.h"
#include "api/command_table.h"
#include "support/json/json.h"
#include "support/runtime/after_reply.h"

namespace quillmere::services {
class Services;
}

namespace quillmere::api {

// Runs `body` and answers the invocation once: its reply on success; the AppError's JSON form, the
// framework's plain argument text, or an internal AppError on failure.
void answer_invocation(host::Invocation& invocation,
                       const std::function<host::Reply(const CommandArgs&)>& body);

// The shared services from managed state; rejects with the framework's text when none are managed.
std::shared_ptr<services::Services> services_of(host::Invocation& invocation);

// Registers a command that reads no services. `fn(const CommandArgs&) -> Json` (or host::Reply).
template <class Fn>
void add_stateless(CommandTable& table, std::string name, CommandMode mode, Fn fn) {
  table.add(std::move(name), mode, [fn = std::move(fn)](host::Invocation& invocation) {
    answer_invocation(invocation, [&](const CommandArgs& args) -> host::Reply { return fn(args); });
  });
}

// Where the events that report a command's statement go on a transport that writes each answer as
// it is given (Invocation::reports_after_answer): before the answer, or after it, for a command of
// one statement whose caller waits for its answer only (AfterReply). A command that runs on after
// its statements keeps them before, so that none waits for its end.
enum class Reports { BeforeAnswer, AfterAnswer };

// Registers an asynchronous command over the services. `fn(const CommandArgs&, Services&) -> Json` (or
// host::Reply).
template <class Fn>
void add_async(CommandTable& table, std::string name, Fn fn, Reports reports = Reports::BeforeAnswer) {
  table.add(std::move(name), CommandMode::Async, [fn = std::move(fn), reports](host::Invocation& invocation) {
    auto services = services_of(invocation);
    if (!services) return;
    std::optional<AfterReply> after_answer;
    if (reports == Reports::AfterAnswer && invocation.reports_after_answer) after_answer.emplace();
    answer_invocation(invocation,
                      [&](const CommandArgs& args) -> host::Reply { return fn(args, *services); });
  });
}

// The same for a command that also uses the application itself (channels). `fn(const CommandArgs&,
// Services&, const host::AppHandle&) -> Json`.
template <class Fn>
void add_async_with_app(CommandTable& table, std::string name, Fn fn) {
  table.add(std::move(name), CommandMode::Async, [fn = std::move(fn)](host::Invocation& invocation) {
    auto services = services_of(invocation);
    if (!services) return;
    answer_invocation(invocation, [&](const CommandArgs& args) -> host::Reply {
      return fn(args, *services, invocation.app);
    });
  });
}

// Registers an asynchronous command whose first step keeps the order in which the requests
// arrived: `arrive(Services&) -> Arrival` runs on the delivering thread, before any later request
// is delivered, and `fn(const CommandArgs&, Services&, Arrival&) -> Json` then runs as a task.
template <class Arrive, class Fn>
void add_async_in_arrival_order(CommandTable& table, std::string name, Arrive arrive, Fn fn) {
  table.add_staged(std::move(name),
                   [arrive = std::move(arrive),
                    fn = std::move(fn)](host::Invocation&& invocation) -> std::function<void()> {
                     auto services = services_of(invocation);
                     if (!services) return {};
                     return [fn, services, arrival = arrive(*services),
                             invocation = std::move(invocation)]() mutable {
                       answer_invocation(invocation, [&](const CommandArgs& args) -> host::Reply {
                         return fn(args, *services, arrival);
                       });
                     };
                   });
}

}  // namespace quillmere::api
