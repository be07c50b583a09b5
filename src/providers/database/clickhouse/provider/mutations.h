#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "domain/database/typed_param.h"

namespace quillmere {

// ClickHouse receives parameters inside the statement text: every "?" outside quoted runs and
// comments becomes the literal of the next parameter. Throws VALID_001 when the placeholders and
// parameters differ in number, and the literal writer's error.
std::string bind_placeholders(std::string_view sql, const ParamList& params);

// `sql` with the placeholders at the positions `literals` names (counted as bind_placeholders
// counts them, from 0) written as the literal texts given, and the others kept for their
// parameters. The caller answers for each text being one literal of ClickHouse's own syntax.
std::string write_placeholder_literals(std::string_view sql,
                                       const std::map<std::size_t, std::string>& literals);

// The ClickHouse literal of one parameter. Throws RES_002 for a malformed Decimal text.
std::string format_param_literal(const TypedParam& param);

// The engine name of a table, empty when there is no such table; may ask the server.
using TableEngineLookup = std::function<std::string(const std::string& database, const std::string& table)>;

// ClickHouse's form of one plain single-table UPDATE or DELETE with a WHERE condition:
// "ALTER TABLE t UPDATE ... WHERE ...", and for DELETE "DELETE FROM t WHERE ..." on the MergeTree
// family or "ALTER TABLE t DELETE WHERE ..." on other engines (`engine_of` decides; the database
// of an unqualified name is `current_database`, else "default"). None for every other
// statement, which is sent as written. Throws what `engine_of` throws.
std::optional<std::string> rewrite_mutation(std::string_view sql,
                                            const std::optional<std::string>& current_database,
                                            const TableEngineLookup& engine_of);

}  // namespace quillmere
