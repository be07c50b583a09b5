#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "providers/database/postgres/pg_handles_internal.h"

namespace quillmere {

class PgConnection;

// What the server's catalogue says of the types that libpq does not know by OID (enums, domains,
// composites, user arrays). Kept per connection: OIDs belong to one database, and a type created
// inside an open transaction is only visible on that transaction's connection.
class PgTypeCatalogue {
 public:
  struct Type {
    std::string name;               // pg_type.typname
    char type_class = 'b';          // pg_type.typtype
    std::uint32_t base_oid = 0;     // a domain's base type
    std::uint32_t element_oid = 0;  // an array's element type
    bool is_array = false;
  };

  // Looks up, on `conn` (idle), every column type of `description` not yet known, with the base
  // and element types they lead to, and which table columns of it are of a domain (the server
  // describes those by their base type). A refused lookup leaves them unknown (decoded as text);
  // a server silent past the reply deadline fails as PgConnection::lookup does.
  void learn(PgConnection& conn, const PGresult* description);
  // Forgets what was learnt (after the schema may have changed).
  void clear();

  // The name result column `column` of `description` carries: its domain's name when it comes
  // from a table column of a domain type, else column_type_name of its type.
  std::string result_column_type_name(const PGresult* description, int column) const;

  // The name a column of that type carries: the built-in's upper-case name, else the catalogue
  // name, else "oid_{}".
  std::string column_type_name(std::uint32_t oid) const;
  // The name its values decode by: a built-in's name, a domain's base type's, an array's element
  // name with "[]", "TEXT" for an enum; empty for every other type (no binary decoder).
  std::string decode_name(std::uint32_t oid) const;

 private:
  void look_up(PgConnection& conn, const std::vector<std::uint32_t>& oids);
  void look_up_domains(PgConnection& conn, const PGresult* description);
  bool knows(std::uint32_t oid) const;

  std::unordered_map<std::uint32_t, Type> types_;
  // (table OID, column number) to the column's domain name, empty when not a domain.
  std::map<std::pair<std::uint32_t, int>, std::string> table_columns_;
};

}  // namespace quillmere
