#pragma once

#include "support/error/app_error.h"

namespace quillmere {

// Once a statement of the replay has taken effect, `error` with the warning that the target may be
// partially restored appended; unchanged before that.
AppError append_partial_restore_warning(AppError error, bool started);

}  // namespace quillmere
