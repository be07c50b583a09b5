#include "providers/database/postgres/pg_session_reset.h"

namespace quillmere {

const char* pg_session_reset_sql(PostgresFlavor flavor) {
  // SESSION AUTHORIZATION first: RESET ALL then also ends a SET ROLE. Every prepared statement
  // goes, the user's own (PREPARE) included.
  switch (flavor) {
    case PostgresFlavor::CockroachDB:
      // No LISTEN and no advisory locks to release.
      return "SET SESSION AUTHORIZATION DEFAULT; RESET ALL; CLOSE ALL; DISCARD TEMP; DISCARD SEQUENCES; "
             "DEALLOCATE ALL";
    case PostgresFlavor::Redshift:
      // No LISTEN, advisory locks, DISCARD or DEALLOCATE ALL; its cursors end with their
      // transaction. The provider never reuses a statement name on a connection, so statements
      // left prepared cannot meet a later one.
      return "SET SESSION AUTHORIZATION DEFAULT; RESET ALL";
    case PostgresFlavor::PostgreSQL:
      break;
  }
  return "SET SESSION AUTHORIZATION DEFAULT; RESET ALL; CLOSE ALL; UNLISTEN *; "
         "SELECT pg_advisory_unlock_all(); DISCARD TEMP; DISCARD SEQUENCES; DEALLOCATE ALL";
}

}  // namespace quillmere
