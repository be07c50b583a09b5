/*
 * Answers questions about the running program and about a file's size, without the shared
 * services. The handlers are registered as synchronous and build their JSON from build constants,
 * the executable's path or a stat call. A failed path lookup or stat is thrown as an AppError of
 * its own kind, which answer_invocation turns into the rejection.
 */
#include "api/app_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "api/command.h"
#include "api/path_args.h"
#include "build_config.h"
#include "host/data_dir.h"
#include "support/error/app_error.h"

namespace quillmere::api {

bool is_translocated_path(const std::filesystem::path& path) {
  for (const auto& part : path) {
    // Whole components are compared: "/x/AppTranslocation/y" matches, "/x/AppTranslocation2/y"
    // does not.
    if (part == "AppTranslocation") return true;
  }
  return false;
}

void register_app_commands(CommandTable& table) {
  add_stateless(table, "app_get_version", CommandMode::Sync,
                [](const CommandArgs&) { return Json(build_config::kVersion); });

  add_stateless(table, "app_get_info", CommandMode::Sync, [](const CommandArgs&) {
    Json info = Json::object();
    info["version"] = build_config::kVersion;
    info["name"] = build_config::kInfoName;
    info["description"] = build_config::kDescription;
    info["author"] = build_config::kAuthor;
    return info;
  });

  add_stateless(table, "app_get_install_location", CommandMode::Sync, [](const CommandArgs&) {
    std::filesystem::path exe;
    try {
      exe = host::executable_path();
    } catch (const std::system_error& e) {
      // Left as a system_error, this would be answered under the general SYS_010 kind.
      throw AppError(AppErrorKind::SYS_009,
                     std::string("Failed to resolve executable path: ") + e.code().message());
    }
    Json location = Json::object();
    location["exePath"] = exe.string();
    location["isTranslocated"] = is_translocated_path(exe);
    location["linuxNeedsManualUpdate"] = false;
    return location;
  });

  add_stateless(table, "files_get_size", CommandMode::Sync, [](const CommandArgs& args) {
    const std::string path = required_path(args, "filePath", "Failed to get file size");
    struct stat status {};
    // stat follows symbolic links, so a link gives the size of its target.
    if (::stat(path.c_str(), &status) != 0) {
      throw AppError(AppErrorKind::IMPORT_002,
                     std::string("Failed to get file size: ") + std::strerror(errno));
    }
    return Json(static_cast<std::uint64_t>(status.st_size));
  });
}

}  // namespace quillmere::api
