#pragma once

#include <cstddef>
#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// System messages raised at more than one site; each text is written here once.

// SYS_009 "param/descriptor alignment: {params} params vs {descriptors} descriptors": the bound
// values and their descriptors must pair one to one.
AppError param_alignment_error(std::size_t params, std::size_t descriptors);
// "Base64 decode failed: {detail}" under the kind of the operation that decoded.
AppError base64_decode_error(AppErrorKind kind, std::string_view detail);
// SYS_003 "Failed to run migration {name}: {detail}".
AppError migration_run_error(std::string_view name, std::string_view detail);

}  // namespace quillmere
