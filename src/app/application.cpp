#include "app/application.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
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

  Runtime runtime;
  auto app = host::App::create();
  install_invoke_dispatcher(*app, std::make_shared<const api::CommandTable>(build_command_table()), runtime);
  try {
    setup(app->handle(), runtime);
  } catch (const std::exception& e) {
    return report_setup_failure(e);
  }
  build_app_menu(*app);

  handle_run_event(app->handle(), runtime, RunEvent::Ready);
  int status = 0;
  if (one_shot) {
    status = host::run_invoke_once(*app, argv[2], argc == 4 ? argv[3] : "{}", stdout);
  } else {
    host::run_json_lines(*app, stdin, stdout);
  }
  handle_run_event(app->handle(), runtime, RunEvent::ExitRequested);
  return status;
}

}  // namespace quillmere::app
