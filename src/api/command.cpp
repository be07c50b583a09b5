#include "api/command.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "support/error/app_error.h"
#include "support/error/app_error_format.h"
#include "support/json/json_wipe.h"
#include "support/runtime/free_memory.h"

namespace quillmere::api {

void answer_invocation(host::Invocation& invocation,
                       const std::function<host::Reply(const CommandArgs&)>& body) {
  CommandArgs args(invocation.command, invocation.args);
  bool large = false;
  std::function<void()> after;
  try {
    host::Reply reply = body(args);
    large = reply.text_size() >= kLargeReplyBytes;
    after = reply.after();
    invocation.resolver->resolve(reply.message());
  } catch (const AppError& error) {
    invocation.resolver->reject(serialize_app_error(error));
  } catch (const ArgsError& error) {
    invocation.resolver->reject(Json(error.what()));
  } catch (const std::exception& error) {
    spdlog::error("command {} failed: {}", invocation.command, error.what());
    invocation.resolver->reject(serialize_app_error(AppError(AppErrorKind::SYS_010, error.what())));
  }
  // The request's values may have carried secrets (passwords of a connection form or test).
  wipe_json_strings(invocation.args);
  // The reply and the result it was written from are freed by now, and the answer is out.
  if (after) after();
  if (large) give_back_free_memory();
}

std::shared_ptr<services::Services> services_of(host::Invocation& invocation) {
  auto services = invocation.app.try_state<services::Services>();
  if (!services) {
    invocation.resolver->reject(Json("state not managed for field `services` on command `" +
                                     invocation.command +
                                     "`. You must call `.manage()` before using this command"));
  }
  return services;
}

}  // namespace quillmere::api
