#include "app/application.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/command_set.h"
#include "app/dispatcher.h"
#include "app/menus.h"
#include "app/process_prep.h"
#include "app/run_events.h"
#include "app/setup.h"
#include "host/app.h"
#include "host/transports.h"
#include "support/runtime/runtime.h"

namespace quillmere::app {
namespace {

int usage() {
  std::fprintf(stderr,
               "usage: quillmere                        serve JSON lines on standard input/output\n"
               "       quillmere invoke COMMAND [JSON]  run one command and print its answer\n");
  return 2;
}

}  // namespace

int run(int argc, char** argv) {
  prepare_process();
  // Standard output carries the protocol; logs go to standard error.
  spdlog::set_default_logger(spdlog::stderr_color_mt("quillmere"));

  const bool one_shot = argc >= 2 && std::string(argv[1]) == "invoke";
  if ((argc >= 2 && !one_shot) || (one_shot && (argc < 3 || argc > 4))) return usage();

  // Never destroyed: the process ends with _Exit once the exit pass is over, and destroying the
  // runtime would wait for every task, among them one blocked in a client library on a hung server.
  Runtime& runtime = *new Runtime;
  auto app = host::App::create();
  install_invoke_dispatcher(*app, std::make_shared<const api::CommandTable>(build_command_table()), runtime);
  StartupSettings settings{};
  try {
    settings = setup(app->handle(), runtime);
  } catch (const std::exception& e) {
    return report_setup_failure(e);
  }
  build_app_menu(*app);

  handle_run_event(app->handle(), runtime, RunEvent::Ready);
  if (one_shot) {
    const int status = host::run_invoke_once(*app, argv[2], argc == 4 ? argv[3] : "{}", stdout);
    handle_run_event(app->handle(), runtime, RunEvent::ExitRequested);
    return status;
  }
  // From the end of input the exit takes at most kExitBound: the answers still due are waited for
  // all but its last kExitPassShare, which is left to the exit pass (it cancels what still runs).
  const auto end_of_input = host::run_json_lines(
      *app, stdin, stdout, kExitBound - kExitPassShare, settings.max_request_line_bytes,
      [&runtime](std::function<void()> task) { return runtime.spawn_at_once(std::move(task)); });
  run_exit_pass(app->handle(), end_of_input + kExitBound);
  return 0;
}

}  // namespace quillmere::app
