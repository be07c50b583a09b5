#pragma once

#include "providers/database/postgres/pg_flavor.h"

namespace quillmere {

// The statements, sent as one text, that put a pooled session of the flavour back as it was
// opened. Each flavour gets only what its server accepts: one refused statement fails the whole
// reset, and the connection is then closed and a new one logs in.
const char* pg_session_reset_sql(PostgresFlavor flavor);

}  // namespace quillmere
