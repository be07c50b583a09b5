#include "providers/database/postgres/pg_session_reset.h"

namespace quillmere {

const char* pg_session_reset_sql(PostgresFlavor flavor, bool keep_prepared) {
  // SESSION AUTHORIZATION first: RESET ALL then also ends a SET ROLE.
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
  if (!keep_prepared) {
    return "SET SESSION AUTHORIZATION DEFAULT; RESET ALL; CLOSE ALL; UNLISTEN *; "
           "SELECT pg_advisory_unlock_all(); DISCARD TEMP; DISCARD SEQUENCES; DEALLOCATE ALL";
  }
  // A PREPARE of the user's (also one run from a DO block or a function) is listed with from_sql;
  // the provider's own are not. Each name is quoted by the server, and PREPARE keeps the name
  // from being read as a keyword of DEALLOCATE. Every name is the catalogue's own, whatever
  // search path the role has, since the text is run as given. The advisory locks go in the same
  // statement (an aggregate's one row runs it once, listed or not): each statement of the reset
  // costs the server a parse and a plan. (No FILTER clause: servers before 9.4 read this.)
  return "SET SESSION AUTHORIZATION DEFAULT; RESET ALL; CLOSE ALL; UNLISTEN *; DISCARD TEMP; "
         "DISCARD SEQUENCES; SELECT pg_catalog.pg_advisory_unlock_all(), "
         "pg_catalog.count(NULLIF(from_sql, true)), pg_catalog.string_agg(CASE WHEN from_sql THEN "
         "pg_catalog.concat('DEALLOCATE PREPARE ', pg_catalog.quote_ident(name)) END, '; ') "
         "FROM pg_catalog.pg_prepared_statements";
}

bool pg_reset_can_keep_prepared(PostgresFlavor flavor) { return flavor == PostgresFlavor::PostgreSQL; }

}  // namespace quillmere
