#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// The saved-query and folder failures, each text written once.
AppError blank_query_name_error();                     // VALID_004
AppError blank_folder_name_error();                    // VALID_004
AppError query_not_found_error(std::string_view id);   // QUERY_007 "Query {} not found"
AppError folder_not_found_error(std::string_view id);  // QUERY_008 "Folder {} not found"
AppError folder_into_itself_error();                   // QUERY_009
AppError folder_into_subfolder_error();                // QUERY_009
AppError default_folder_delete_error();                // RES_008

}  // namespace quillmere
