/*
 * Exact texts of catalogue queries, from session facts through table and view lists to the
 * columns, keys, indexes and triggers of a table. Those for a single table bind the owner as :1
 * and the table name as :2, while the lists across schemas take no binds and filter on
 * oracle_maintained where only user schemas are wanted. They read ALL_ views, so a result covers
 * just what the connected user may see.
 */
#pragma once

// The dictionary statements the Oracle catalogue must send, written out here on their own so
// that a changed statement in the provider shows up as a difference.

namespace quillmere::testing {

// The current schema can differ from the login user after ALTER SESSION SET CURRENT_SCHEMA.
inline constexpr char kS1[] = "SELECT SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA') FROM DUAL";
inline constexpr char kS2[] = "SELECT SYS_CONTEXT('USERENV', 'CON_NAME') FROM DUAL";
inline constexpr char kS3[] = "SELECT SYS_CONTEXT('USERENV', 'DB_NAME') FROM DUAL";
// num_rows is an optimizer statistic, not a live count: it is null until statistics are gathered
// and can be out of date afterwards.
inline constexpr char kS4[] = "SELECT num_rows FROM all_tables WHERE owner = :1 AND table_name = :2";
// Differs from the All form only by the oracle_maintained = 'N' condition, which leaves out the
// schemas Oracle itself supplies.
inline constexpr char kS5User[] =
    "SELECT t.owner, t.table_name, u.oracle_maintained FROM all_tables t JOIN all_users u ON u.username = "
    "t.owner WHERE 1 = 1 AND u.oracle_maintained = 'N' ORDER BY t.owner, t.table_name";
inline constexpr char kS5All[] =
    "SELECT t.owner, t.table_name, u.oracle_maintained FROM all_tables t JOIN all_users u ON u.username = "
    "t.owner WHERE 1 = 1 ORDER BY t.owner, t.table_name";
inline constexpr char kS6User[] =
    "SELECT v.owner, v.view_name, u.oracle_maintained FROM all_views v JOIN all_users u ON u.username = "
    "v.owner WHERE 1 = 1 AND u.oracle_maintained = 'N' ORDER BY v.owner, v.view_name";
inline constexpr char kS6All[] =
    "SELECT v.owner, v.view_name, u.oracle_maintained FROM all_views v JOIN all_users u ON u.username = "
    "v.owner WHERE 1 = 1 ORDER BY v.owner, v.view_name";

// One row per constraint column, so a two-column primary key gives two rows in key order. The left
// join keeps a constraint that has no column rows. Type C covers NOT NULL as well as written
// checks; the condition text tells them apart.
inline constexpr char kT1[] =
    "SELECT c.constraint_type, c.constraint_name, cc.column_name, c.search_condition_vc FROM all_constraints "
    "c "
    "LEFT JOIN all_cons_columns cc ON cc.owner = c.owner AND cc.constraint_name = c.constraint_name WHERE "
    "c.owner = :1 AND c.table_name = :2 AND c.constraint_type IN ('P', 'R', 'U', 'C') ORDER BY "
    "c.constraint_type, c.constraint_name, cc.position";
// A column that is part of two indexes comes back twice, and the order is not fixed.
inline constexpr char kT2[] =
    "SELECT column_name FROM all_ind_columns WHERE table_owner = :1 AND table_name = :2";
inline constexpr char kT3[] =
    "SELECT column_name, data_type, nullable, data_default, column_id FROM all_tab_columns WHERE owner = :1 "
    "AND "
    "table_name = :2 ORDER BY column_id";
// Finds the index behind the primary key, whose name need not match the constraint's.
inline constexpr char kT4[] =
    "SELECT index_name FROM all_constraints WHERE owner = :1 AND table_name = :2 AND constraint_type = 'P' "
    "AND "
    "index_name IS NOT NULL";
// Filters on the table's owner but joins on the index's, since an index may live in another
// schema. A function-based index shows a system-generated column name here.
inline constexpr char kT5[] =
    "SELECT i.index_name, i.uniqueness, i.index_type, ic.column_name FROM all_indexes i JOIN all_ind_columns "
    "ic "
    "ON ic.index_owner = i.owner AND ic.index_name = i.index_name WHERE i.table_owner = :1 AND i.table_name "
    "= :2 "
    "ORDER BY i.index_name, ic.column_position";
// Matching positions pairs each local column with its referenced one; without it a two-column key
// would give four rows instead of two. Two result columns are called table_name or column_name
// alike, so only their place in the list tells them apart.
inline constexpr char kT6[] =
    "SELECT c.constraint_name, cc.column_name, rc.table_name, rcc.column_name, c.delete_rule, rc.owner FROM "
    "all_constraints c JOIN all_cons_columns cc ON cc.owner = c.owner AND cc.constraint_name = "
    "c.constraint_name "
    "JOIN all_constraints rc ON rc.owner = c.r_owner AND rc.constraint_name = c.r_constraint_name JOIN "
    "all_cons_columns rcc ON rcc.owner = rc.owner AND rcc.constraint_name = rc.constraint_name AND "
    "rcc.position "
    "= cc.position WHERE c.owner = :1 AND c.table_name = :2 AND c.constraint_type = 'R' ORDER BY "
    "c.constraint_name, cc.position";
inline constexpr char kT7[] =
    "SELECT trigger_name, triggering_event, trigger_type, status FROM all_triggers WHERE table_owner = :1 "
    "AND "
    "table_name = :2";

// No check constraints and no constraint names, just the role of each column; one in both a
// primary and a foreign key appears twice.
inline constexpr char kC1[] =
    "SELECT c.constraint_type, cc.column_name FROM all_cons_columns cc JOIN all_constraints c ON c.owner = "
    "cc.owner AND c.constraint_name = cc.constraint_name WHERE c.owner = :1 AND c.table_name = :2 AND "
    "c.constraint_type IN ('P', 'R', 'U') ORDER BY cc.position";
inline constexpr char kC2[] =
    "SELECT column_name, data_type, nullable, data_default, column_id FROM all_tab_columns "
    "WHERE owner = :1 AND table_name = :2 ORDER BY column_id";
// Sorted so that the columns of one table arrive together and in table order.
inline constexpr char kC3[] =
    "SELECT owner, table_name, column_name, data_type, nullable, data_default, column_id FROM "
    "all_tab_columns "
    "WHERE owner IN (SELECT username FROM all_users WHERE oracle_maintained = 'N') ORDER BY owner, "
    "table_name, "
    "column_id";
// Rows come in no fixed order, so each carries its owner and table name.
inline constexpr char kC4[] =
    "SELECT c.constraint_type, cc.owner, cc.table_name, cc.column_name FROM all_constraints c JOIN "
    "all_cons_columns cc ON cc.owner = c.owner AND cc.constraint_name = c.constraint_name WHERE "
    "c.constraint_type IN ('P', 'U', 'R') AND c.owner IN (SELECT username FROM all_users WHERE "
    "oracle_maintained = 'N')";
// The foreign key query across all user schemas, with the referencing owner and table leading each
// row.
inline constexpr char kC5[] =
    "SELECT c.owner, c.table_name, c.constraint_name, cc.column_name, rc.table_name, rcc.column_name, "
    "rc.owner "
    "FROM all_constraints c JOIN all_cons_columns cc ON cc.owner = c.owner AND cc.constraint_name = "
    "c.constraint_name JOIN all_constraints rc ON rc.owner = c.r_owner AND rc.constraint_name = "
    "c.r_constraint_name JOIN all_cons_columns rcc ON rcc.owner = rc.owner AND rcc.constraint_name = "
    "rc.constraint_name AND rcc.position = cc.position WHERE c.constraint_type = 'R' AND c.owner IN (SELECT "
    "username FROM all_users WHERE oracle_maintained = 'N') ORDER BY c.owner, c.table_name, "
    "c.constraint_name, "
    "cc.position";

// Starts from all_objects with left joins, so an existing table or view without a primary key
// gives one row of nulls, while an unknown name gives none. Moving the 'P' test into WHERE would
// lose that difference. A null owner falls back to the current schema. all_tab_cols is used
// because all_tab_columns leaves hidden columns out.
inline constexpr char kK1[] =
    "SELECT cc.column_name, tc.hidden_column FROM all_objects o LEFT JOIN all_constraints c ON c.owner = "
    "o.owner "
    "AND c.table_name = o.object_name AND c.constraint_type = 'P' LEFT JOIN all_cons_columns cc ON cc.owner "
    "= "
    "c.owner AND cc.constraint_name = c.constraint_name LEFT JOIN all_tab_cols tc ON tc.owner = cc.owner AND "
    "tc.table_name = cc.table_name AND tc.column_name = cc.column_name WHERE o.owner = NVL(:1, "
    "SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA')) AND o.object_name = :2 AND o.object_type IN ('TABLE', 'VIEW') "
    "ORDER BY cc.position";

}  // namespace quillmere::testing
