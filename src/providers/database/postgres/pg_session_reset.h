#pragma once

#include "providers/database/postgres/pg_flavor.h"

namespace quillmere {

// The statements, sent as one text, that put a pooled session of the flavour back as it was
// opened. Each flavour gets only what its server accepts: one refused statement fails the whole
// reset, and the connection is then closed and a new one logs in.
//
// With `keep_prepared` (only where pg_reset_can_keep_prepared holds) the statements the provider
// prepared through the protocol stay, and the text ends with one row read from
// pg_prepared_statements: after the advisory locks' release (a void), the number of those
// statements the server still holds (a bigint), and the text that drops every statement the
// user's text prepared (null when there is none).
// Otherwise every prepared statement goes where the server can drop them.
const char* pg_session_reset_sql(PostgresFlavor flavor, bool keep_prepared);

// Whether the flavour's reset can keep the provider's own prepared statements: its server lists
// them apart from those a PREPARE made.
bool pg_reset_can_keep_prepared(PostgresFlavor flavor);

}  // namespace quillmere
