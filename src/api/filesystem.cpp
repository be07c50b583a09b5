#include "api/filesystem.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "api/backup_file_format.h"
#include "api/command.h"
#include "domain/database/database_type_alias.h"
#include "host/opener.h"
#include "support/error/app_error.h"
#include "support/error/os_error_text.h"
#include "support/error/validation_errors.h"

namespace quillmere::api {
namespace {

// The status of `path` (symbolic links followed), or the description of why there is none. A NUL
// byte would end the path early inside the system call and name another file, so such a path has
// no status.
struct Status {
  struct stat status {};
  std::string failure;
  bool ok() const { return failure.empty(); }
};

Status status_of(const std::string& path) {
  Status result;
  if (path.find('\0') != std::string::npos) {
    result.failure = "the path contains a NUL byte";
  } else if (::stat(path.c_str(), &result.status) != 0) {
    result.failure = os_error_text(errno);
  }
  return result;
}

bool exists(const std::string& path) { return status_of(path).ok(); }

Json detect_format(const CommandArgs& args) {
  const auto type_name = args.required<std::string>("databaseType");
  const auto path = args.required<std::string>("filePath");
  const auto type = database_type_from_alias(type_name);
  if (!type) throw unknown_database_type_error(type_name);
  const Status status = status_of(path);
  if (!status.ok()) throw AppError(AppErrorKind::BACKUP_006, "File not found: " + status.failure);
  const std::string_view extension = path_extension(path).value_or("");
  // A second status call, as the folder test of a MongoDB dump; its failure means "not a folder".
  const bool is_directory = *type == DatabaseType::Mongodb && [&] {
    const Status again = status_of(path);
    return again.ok() && S_ISDIR(again.status.st_mode);
  }();
  Json out = Json::object();
  out["format"] = backup_file_format(*type, extension, is_directory);
  out["size"] = static_cast<std::uint64_t>(status.status.st_size);
  out["extension"] = extension;
  return out;
}

struct OpenerCommand {
  const char* path_key;
  bool reveal;
  AppErrorKind missing_kind;
  AppErrorKind failed_kind;
  const char* failed_message;
};

// Hands an existing path to the opener the application manages (the system's when none is). The
// path is made absolute first so that one beginning with "-" cannot read as the tool's option.
Json open_with_system(const CommandArgs& args, const host::AppHandle& app, const OpenerCommand& command) {
  const auto path = args.required<std::string>(command.path_key);
  if (!exists(path)) throw AppError(command.missing_kind, "Path does not exist: " + path);
  std::string absolute;
  try {
    absolute = std::filesystem::absolute(path).string();
  } catch (const std::filesystem::filesystem_error& e) {
    throw AppError(command.failed_kind, command.failed_message + os_error_text(e.code().value()));
  }
  std::shared_ptr<host::Opener> opener = app.try_state<host::Opener>();
  if (!opener) opener = host::system_opener();
  try {
    opener->open(command.reveal ? std::vector<std::string>{"-R", absolute}
                                : std::vector<std::string>{absolute});
  } catch (const std::system_error& e) {
    throw AppError(command.failed_kind, command.failed_message + os_error_text(e.code().value()));
  }
  return Json(nullptr);
}

template <class Fn>
void add_with_app(CommandTable& table, std::string name, Fn fn) {
  table.add(std::move(name), CommandMode::Async, [fn = std::move(fn)](host::Invocation& invocation) {
    answer_invocation(invocation,
                      [&](const CommandArgs& args) -> host::Reply { return fn(args, invocation.app); });
  });
}

}  // namespace

void register_filesystem_commands(CommandTable& table) {
  add_stateless(table, "files_detect_format", CommandMode::Async, detect_format);
  add_with_app(table, "files_reveal_in_folder", [](const CommandArgs& args, const host::AppHandle& app) {
    return open_with_system(args, app,
                            {"filePath", true, AppErrorKind::BACKUP_006, AppErrorKind::BACKUP_001,
                             "Failed to show file in folder: "});
  });
  add_with_app(table, "files_open_folder", [](const CommandArgs& args, const host::AppHandle& app) {
    return open_with_system(
        args, app,
        {"path", false, AppErrorKind::EXPORT_001, AppErrorKind::EXPORT_001, "Failed to open folder: "});
  });
  add_stateless(table, "files_exist", CommandMode::Async, [](const CommandArgs& args) {
    Json kept = Json::array();
    for (const std::string& path : args.required<std::vector<std::string>>("paths")) {
      if (exists(path)) kept.push_back(path);
    }
    return kept;
  });
}

}  // namespace quillmere::api
