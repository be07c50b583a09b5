#pragma once

#include <exception>

#include "app/startup_settings.h"
#include "host/app.h"

namespace quillmere {
class Runtime;
}

namespace quillmere::app {

// Prepares everything the command handlers rely on, once, before any command is served: the
// application data directory, the credential key and cipher, the application database with its
// schema, the one-time sealing of stored secrets with the key check, the connection pool with the
// event emitter, the services container and the periodic tasks; the services and the pool are put
// into the application's managed state. Without a credential key the program runs without a
// cipher (the plaintext guard then decides about secrets). Any other failure throws: AppError
// from the database steps, std::runtime_error or std::system_error from the directory steps.
// `runtime` must outlive the application. Answers the settings read at start-up (the log level is
// applied).
StartupSettings setup(const host::AppHandle& app, Runtime& runtime);

// Reports a failed setup on standard error and answers the process exit status (101).
int report_setup_failure(const std::exception& error);

}  // namespace quillmere::app
