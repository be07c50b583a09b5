/*
 * Builds the errors of saved queries and folders, pairing each kind with its text. The functions
 * return the error instead of throwing it, so the `throw` stays visible where the check fails.
 */
#include "services/queries/query_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError blank_query_name_error() {
  return app_error_with_message(AppErrorKind::VALID_004, "Query name cannot be empty");
}

AppError blank_folder_name_error() {
  return app_error_with_message(AppErrorKind::VALID_004, "Folder name cannot be empty");
}

AppError query_not_found_error(std::string_view id) {
  return app_error_with_message(AppErrorKind::QUERY_007, fmt::format("Query {} not found", id));
}

AppError folder_not_found_error(std::string_view id) {
  return app_error_with_message(AppErrorKind::QUERY_008, fmt::format("Folder {} not found", id));
}

AppError folder_into_itself_error() {
  return app_error_with_message(AppErrorKind::QUERY_009, "Cannot move folder to itself");
}

// Shares QUERY_009 with the move into itself, so only the message tells the two apart.
AppError folder_into_subfolder_error() {
  return app_error_with_message(AppErrorKind::QUERY_009, "Cannot move folder into its own subfolder");
}

AppError default_folder_delete_error() {
  return app_error_with_message(AppErrorKind::RES_008, "Cannot delete the default Uncategorized folder");
}

}  // namespace quillmere
