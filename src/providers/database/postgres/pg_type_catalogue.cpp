/*
 * Learns type and domain names from the server's catalogue and answers naming questions from two
 * caches. learn is the step that queries: it first finds which table columns are of a domain, then
 * fetches unknown types in rounds, following base and element types. The naming methods are const
 * and only read the caches and the built-in table, so learn has to see a result's description
 * before its columns are named or decoded. What a lookup could not find stays out of the caches.
 */
#include "providers/database/postgres/pg_type_catalogue.h"

#include <charconv>
#include <cstdlib>
#include <optional>

#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_types.h"

namespace quillmere {
namespace {

// unnest pairs the two arrays position by position. The left joins keep a row for each pair asked
// about, so a column that is not of a domain comes back with a NULL name and can be remembered as
// such.
constexpr const char* kDomainColumnLookup =
    "SELECT c.rel, c.num, CASE WHEN t.typtype = 'd' THEN t.typname END "
    "FROM unnest($1::oid[], $2::int2[]) AS c(rel, num) "
    "LEFT JOIN pg_attribute a ON a.attrelid = c.rel AND a.attnum = c.num "
    "LEFT JOIN pg_type t ON t.oid = a.atttypid";
// typelem alone does not make an array, since fixed types such as point also set it; hence the
// test of the category as well.
constexpr const char* kTypeLookup =
    "SELECT oid, typname, typtype, typbasetype, typelem, typcategory = 'A' AND typelem <> 0 "
    "FROM pg_type WHERE oid = ANY($1::oid[])";
// Domains over domains and arrays of domains are followed this many levels deep.
constexpr int kMaxDepth = 4;

// A NULL or unreadable cell leaves 0, which the catalogue uses for "no such type".
std::uint32_t oid_at(const PGresult* result, int row, int column) {
  const char* text = PQgetvalue(result, row, column);
  std::uint32_t value = 0;
  std::from_chars(text, text + PQgetlength(result, row, column), value);
  return value;
}

}  // namespace

// OID 0 counts as known so that an absent base or element type is not queued for lookup.
bool PgTypeCatalogue::knows(std::uint32_t oid) const {
  return oid == 0 || pg_builtin_type_name(oid) || types_.count(oid) != 0;
}

void PgTypeCatalogue::clear() {
  types_.clear();
  table_columns_.clear();
}

// Builds two array literals in step, such as "{16400,16400}" and "{1,3}" for columns 1 and 3 of
// one table, and asks for them in a single query.
void PgTypeCatalogue::look_up_domains(PgConnection& conn, const PGresult* description) {
  std::string tables = "{", numbers = "{";
  std::vector<std::pair<std::uint32_t, int>> asked;
  for (int i = 0; i < PQnfields(description); ++i) {
    const std::pair<std::uint32_t, int> origin{PQftable(description, i), PQftablecol(description, i)};
    // Computed columns have no table and system columns have negative numbers; neither is asked
    // about.
    if (origin.first == 0 || origin.second <= 0 || table_columns_.count(origin) != 0) continue;
    if (!asked.empty()) tables += ',', numbers += ',';
    tables += std::to_string(origin.first);
    numbers += std::to_string(origin.second);
    asked.push_back(origin);
  }
  if (asked.empty()) return;
  tables += '}', numbers += '}';
  const char* values[] = {tables.c_str(), numbers.c_str()};
  PgResultPtr result = conn.lookup(kDomainColumnLookup, 2, nullptr, values);
  // Nothing is stored on failure, so a later learn asks again.
  if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) return;
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    const std::pair<std::uint32_t, int> origin{oid_at(result.get(), row, 0),
                                               std::atoi(PQgetvalue(result.get(), row, 1))};
    // The empty name is stored on purpose: it marks the column as checked, so the next learn does
    // not ask again.
    table_columns_[origin] = PQgetisnull(result.get(), row, 2) ? "" : PQgetvalue(result.get(), row, 2);
  }
}

std::string PgTypeCatalogue::result_column_type_name(const PGresult* description, int column) const {
  const auto found = table_columns_.find({PQftable(description, column), PQftablecol(description, column)});
  if (found != table_columns_.end() && !found->second.empty()) return found->second;
  return column_type_name(PQftype(description, column));
}

namespace {

// Whether a lookup may run inside the user's transaction block: a failed statement there would
// abort the whole transaction, so only servers that surely understand the lookups qualify
// (Redshift lacks the array functions; CockroachDB names itself by its version parameter).
bool safe_inside_transactions(const PGconn* conn) {
  // libpq reports release 10 as 100000, and a null parameter status means the server did not send
  // that parameter.
  return PQserverVersion(conn) >= 100000 && PQparameterStatus(conn, "crdb_version") == nullptr;
}

}  // namespace

// Returns without learning anything when a transaction is open on a server that fails the check;
// the types then stay unknown.
void PgTypeCatalogue::learn(PgConnection& conn, const PGresult* description) {
  if (PQtransactionStatus(conn.raw()) != PQTRANS_IDLE && !safe_inside_transactions(conn.raw())) return;
  look_up_domains(conn, description);
  std::vector<std::uint32_t> missing;
  for (int i = 0; i < PQnfields(description); ++i) {
    const std::uint32_t oid = PQftype(description, i);
    if (!knows(oid)) missing.push_back(oid);
  }
  // Each round asks for the types the last one led to. For an array of a domain over int4, the
  // first round fetches the array and the second the domain, and the loop ends there because int4
  // is built in.
  for (int depth = 0; depth < kMaxDepth && !missing.empty(); ++depth) {
    look_up(conn, missing);
    std::vector<std::uint32_t> next;
    for (const std::uint32_t oid : missing) {
      const auto found = types_.find(oid);
      // A type the server did not return has no relations to follow and is not asked for again in
      // this call.
      if (found == types_.end()) continue;
      for (const std::uint32_t related : {found->second.base_oid, found->second.element_oid}) {
        if (!knows(related)) next.push_back(related);
      }
    }
    missing.swap(next);
  }
}

void PgTypeCatalogue::look_up(PgConnection& conn, const std::vector<std::uint32_t>& oids) {
  std::string list = "{";
  for (const std::uint32_t oid : oids) {
    if (list.size() > 1) list += ',';
    list += std::to_string(oid);
  }
  list += '}';
  const char* values[] = {list.c_str()};
  PgResultPtr result = conn.lookup(kTypeLookup, 1, nullptr, values);
  if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) return;
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    Type type;
    type.name = PQgetvalue(result.get(), row, 1);
    type.type_class = PQgetvalue(result.get(), row, 2)[0];
    type.base_oid = oid_at(result.get(), row, 3);
    type.element_oid = oid_at(result.get(), row, 4);
    type.is_array = PQgetvalue(result.get(), row, 5)[0] == 't';
    // Keyed by the OID in the row, since the rows need not come back in the order asked.
    types_[oid_at(result.get(), row, 0)] = std::move(type);
  }
}

// Stops at the type's own name, so a domain shows as itself here, while decode_name goes on to its
// base type.
std::string PgTypeCatalogue::column_type_name(std::uint32_t oid) const {
  if (auto builtin = pg_builtin_type_name(oid)) return *builtin;
  const auto found = types_.find(oid);
  if (found != types_.end()) return found->second.name;
  return "oid_" + std::to_string(oid);
}

// Each pass takes one step down a chain of domains. Five passes resolve four nested domains over a
// built-in, which matches the four rounds of learn.
std::string PgTypeCatalogue::decode_name(std::uint32_t oid) const {
  for (int depth = 0; depth <= kMaxDepth; ++depth) {
    if (auto builtin = pg_builtin_type_name(oid)) return *builtin;
    const auto found = types_.find(oid);
    if (found == types_.end()) return {};
    const Type& type = found->second;
    if (type.is_array) {
      // The elements name their own type in the array's header; only the shape matters here.
      return decode_name(type.element_oid) + "[]";
    }
    if (type.type_class == 'c') return "RECORD";
    // An enum's binary form is its label.
    if (type.type_class == 'e') return "TEXT";
    // Only a domain with a base type leads further; other classes have no binary decoder.
    if (type.type_class != 'd' || type.base_oid == 0) return {};
    oid = type.base_oid;
  }
  return {};
}

}  // namespace quillmere
