#pragma once

#include "support/error/app_error.h"

namespace quillmere {

// Encryption messages raised at more than one site; each text is written here once.

// ENC_003 "Failed to create master key file: {the system's text} (os error N)".
AppError master_key_create_error(int os_error);
// ENC_003 "Failed to write master key file: {the system's text} (os error N)".
AppError master_key_write_error(int os_error);

}  // namespace quillmere
