/*
 * Holds the catalogue queries that describe one relation: its kind, columns, indexes, constraints,
 * triggers, properties, partitioning and inheritance. Each function returns a string literal, so
 * the pointer stays valid for the whole run and nobody frees it. Where a flavour needs a query of
 * its own, the variants select the same aliases for the values they share, which lets one row
 * mapping read them all. Constraint, index and view definitions are rendered by the server's own
 * pg_get_* functions, and the DDL builder copies that text into its output.
 */
#include "providers/database/postgres/pg_structure_sql.h"

namespace quillmere {

// Gives one row per live column in table order: attnum > 0 leaves out system columns and
// attisdropped leaves out dropped ones. The key flags mark every member of a composite key, so
// PRIMARY KEY (a, b) sets is_primary_key on both a and b. In the general statement, LIMIT 1 in the
// lateral joins keeps a column that belongs to two foreign keys from appearing twice, and the
// collation join skips "default" so that no needless COLLATE is written.
const char* pg_structure_columns_sql(PostgresFlavor flavor) {
  if (flavor == PostgresFlavor::Redshift) {
    // The constants keep the row shape the mapping expects: is_generated is false, so an
    // expression is read as a plain default, and the '' identity means the missing seq_ columns
    // are not looked up.
    return R"sql(SELECT
a.attname AS column_name,
format_type(a.atttypid, a.atttypmod) AS full_type,
NOT a.attnotnull AS is_nullable,
pg_get_expr(ad.adbin, ad.adrelid) AS column_default,
false AS is_generated,
'' AS generated_kind,
'' AS "identity",
a.attnum AS ordinal_position,
col_description(pgc.oid, a.attnum) AS column_comment,
CAST(NULL AS VARCHAR) AS collation_name,
EXISTS (SELECT 1 FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'p' AND a.attnum = ANY(con.conkey)) AS is_primary_key,
EXISTS (SELECT 1 FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'u' AND a.attnum = ANY(con.conkey)) AS is_unique,
EXISTS (SELECT 1 FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'f' AND a.attnum = ANY(con.conkey)) AS is_foreign_key,
false AS is_indexed
FROM pg_attribute a
JOIN pg_class pgc ON pgc.oid = a.attrelid
JOIN pg_namespace pgn ON pgn.oid = pgc.relnamespace
LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum
WHERE pgn.nspname = $1 AND pgc.relname = $2
AND pgc.relkind IN ('r', 'p', 'm', 'v', 'f')
AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY a.attnum)sql";
  }
  // Identity options come from pg_sequence by the owned sequence's oid, not from the pg_sequences view:
  // the view reads every sequence of the database, so one dropped by another session meanwhile would
  // fail the whole read with "could not open relation".
  return R"sql(SELECT
a.attname AS column_name,
format_type(a.atttypid, a.atttypmod) AS full_type,
NOT a.attnotnull AS is_nullable,
pg_get_expr(ad.adbin, ad.adrelid) AS column_default,
a.attgenerated <> '' AS is_generated,
a.attgenerated::text AS generated_kind,
a.attidentity::text AS identity,
a.attnum AS ordinal_position,
col_description(pgc.oid, a.attnum) AS column_comment,
coll.collname AS collation_name,
seq.start_value AS seq_start,
seq.increment_by AS seq_increment,
seq.min_value AS seq_min,
seq.max_value AS seq_max,
seq.cache_size AS seq_cache,
seq.cycle AS seq_cycle,
seq.data_type AS seq_data_type,
COALESCE(pk.is_pk, false) AS is_primary_key,
COALESCE(uq.is_unique, false) AS is_unique,
COALESCE(fk.is_fk, false) AS is_foreign_key,
COALESCE(ix.is_indexed, false) AS is_indexed
FROM pg_attribute a
JOIN pg_class pgc ON pgc.oid = a.attrelid
JOIN pg_namespace pgn ON pgn.oid = pgc.relnamespace
LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum
LEFT JOIN pg_collation coll ON coll.oid = a.attcollation AND coll.collname <> 'default'
LEFT JOIN LATERAL (
SELECT sq.seqstart AS start_value, sq.seqincrement AS increment_by, sq.seqmin AS min_value, sq.seqmax AS max_value,
sq.seqcache AS cache_size, sq.seqcycle AS cycle, format_type(sq.seqtypid, NULL) AS data_type
FROM pg_sequence sq
WHERE a.attidentity <> ''
AND sq.seqrelid = pg_get_serial_sequence(quote_ident(pgn.nspname) || '.' || quote_ident(pgc.relname), a.attname)::regclass
LIMIT 1
) seq ON true
LEFT JOIN LATERAL (SELECT true AS is_pk FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'p' AND a.attnum = ANY(con.conkey) LIMIT 1) pk ON true
LEFT JOIN LATERAL (SELECT true AS is_unique FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'u' AND a.attnum = ANY(con.conkey) LIMIT 1) uq ON true
LEFT JOIN LATERAL (SELECT true AS is_fk FROM pg_constraint con WHERE con.conrelid = pgc.oid AND con.contype = 'f' AND a.attnum = ANY(con.conkey) LIMIT 1) fk ON true
LEFT JOIN LATERAL (SELECT true AS is_indexed FROM pg_index pi WHERE pi.indrelid = pgc.oid AND a.attnum = ANY(pi.indkey) LIMIT 1) ix ON true
WHERE pgn.nspname = $1 AND pgc.relname = $2
AND pgc.relkind IN ('r', 'p', 'm', 'v', 'f')
AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY a.attnum)sql";
}

// Gives one row per index, ordered by index name. The subscripts of indkey start at 0 while
// pg_get_indexdef counts columns from 1, hence k + 1; the call returns a column's name, quoted
// where needed, or the text of an expression such as lower(email). plainly_inlineable is false for
// an index with INCLUDE columns, where UNIQUE (a) INCLUDE (b) has 1 key column of 2, and for one
// declared NULLS NOT DISTINCT, because a bare UNIQUE (a) would lose either property.
const char* pg_structure_indexes_sql() {
  return R"sql(SELECT ic.relname AS index_name, am.amname AS index_type, ix.indisunique AS is_unique, ix.indisprimary AS is_primary, ic.reltuples::bigint AS cardinality,
pg_get_expr(ix.indpred, ix.indrelid) AS condition,
pg_get_indexdef(ix.indexrelid, 0, false) AS index_def,
(ix.indnkeyatts = ix.indnatts AND NOT ix.indnullsnotdistinct) AS plainly_inlineable,
ARRAY(SELECT pg_get_indexdef(ix.indexrelid, k + 1, false) FROM generate_subscripts(ix.indkey, 1) AS k ORDER BY k) AS column_names
FROM pg_index ix JOIN pg_class tc ON tc.oid = ix.indrelid JOIN pg_class ic ON ic.oid = ix.indexrelid
JOIN pg_namespace n ON n.oid = tc.relnamespace JOIN pg_am am ON am.oid = ic.relam
WHERE n.nspname = $1 AND tc.relname = $2 ORDER BY ic.relname)sql";
}

// Gives one row per foreign key, ordered by constraint name. The CASE expressions turn the
// server's one-letter action codes into SQL keywords, with NO ACTION for a code not listed. The
// definition column carries the complete clause, including details such as deferrability that the
// separate columns do not show.
const char* pg_structure_foreign_keys_sql(PostgresFlavor flavor) {
  if (flavor == PostgresFlavor::Redshift) {
    return R"sql(SELECT con.conname AS constraint_name,
ARRAY(SELECT a.attname FROM pg_attribute a WHERE a.attrelid = con.conrelid AND a.attnum = ANY(con.conkey)) AS columns,
ref_cl.relname AS referenced_table,
ref_ns.nspname AS referenced_schema,
ARRAY(SELECT a.attname FROM pg_attribute a WHERE a.attrelid = con.confrelid AND a.attnum = ANY(con.confkey)) AS referenced_columns,
CASE con.confdeltype WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' ELSE 'NO ACTION' END AS on_delete,
CASE con.confupdtype WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' ELSE 'NO ACTION' END AS on_update,
pg_get_constraintdef(con.oid) AS definition
FROM pg_constraint con JOIN pg_class cl ON cl.oid = con.conrelid JOIN pg_namespace n ON n.oid = cl.relnamespace
LEFT JOIN pg_class ref_cl ON ref_cl.oid = con.confrelid
LEFT JOIN pg_namespace ref_ns ON ref_ns.oid = ref_cl.relnamespace
WHERE con.contype = 'f' AND n.nspname = $1 AND cl.relname = $2 ORDER BY con.conname)sql";
  }
  // WITH ORDINALITY numbers the entries of conkey and confkey so that both name lists keep the
  // constraint's own order and pair up by position. For FOREIGN KEY (b, a) REFERENCES t (x, y),
  // where a is column 1 and b column 2, conkey is {2,1} and the list is b, a; sorted by column
  // number it would match a with x.
  return R"sql(SELECT con.conname AS constraint_name,
ARRAY(SELECT a.attname FROM unnest(con.conkey) WITH ORDINALITY AS ck(attnum, ord) JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = ck.attnum ORDER BY ck.ord) AS columns,
ref_cl.relname AS referenced_table,
ref_ns.nspname AS referenced_schema,
ARRAY(SELECT a.attname FROM unnest(con.confkey) WITH ORDINALITY AS fk(attnum, ord) JOIN pg_attribute a ON a.attrelid = con.confrelid AND a.attnum = fk.attnum ORDER BY fk.ord) AS referenced_columns,
CASE con.confdeltype WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' ELSE 'NO ACTION' END AS on_delete,
CASE con.confupdtype WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' ELSE 'NO ACTION' END AS on_update,
pg_get_constraintdef(con.oid) AS definition
FROM pg_constraint con JOIN pg_class cl ON cl.oid = con.conrelid JOIN pg_namespace n ON n.oid = cl.relnamespace
LEFT JOIN pg_class ref_cl ON ref_cl.oid = con.confrelid
LEFT JOIN pg_namespace ref_ns ON ref_ns.oid = ref_cl.relnamespace
WHERE con.contype = 'f' AND n.nspname = $1 AND cl.relname = $2 ORDER BY con.conname)sql";
}

// Decodes the bits of tgtype into timing and events. A value of 22 is 2 + 4 + 16, which gives
// BEFORE with the events INSERT and UPDATE joined by OR; with neither 2 nor 64 set the timing is
// AFTER. The tgisinternal test drops the triggers the server creates itself to enforce constraints
// such as foreign keys. Only 'D' counts as disabled, so a trigger that fires just in replica mode
// is still reported as enabled.
const char* pg_structure_triggers_sql() {
  return R"sql(SELECT t.tgname AS trigger_name, pg_get_triggerdef(t.oid) AS definition, t.tgenabled != 'D' AS enabled, em.text AS event,
CASE WHEN t.tgtype::int & 2 = 2 THEN 'BEFORE' WHEN t.tgtype::int & 64 = 64 THEN 'INSTEAD OF' ELSE 'AFTER' END AS timing
FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace
CROSS JOIN LATERAL (
SELECT string_agg(evt, ' OR ') AS text FROM unnest(ARRAY[
CASE WHEN t.tgtype::int & 4 = 4 THEN 'INSERT' END, CASE WHEN t.tgtype::int & 8 = 8 THEN 'DELETE' END,
CASE WHEN t.tgtype::int & 16 = 16 THEN 'UPDATE' END, CASE WHEN t.tgtype::int & 32 = 32 THEN 'TRUNCATE' END
]) AS evt WHERE evt IS NOT NULL
) em
WHERE NOT t.tgisinternal AND n.nspname = $1 AND c.relname = $2 ORDER BY t.tgname)sql";
}

// The expression is the server's full clause, for example CHECK ((qty > 0)), not the bare
// condition. A check that names no column gives an empty array, and its row is still returned.
const char* pg_structure_checks_sql() {
  return R"sql(SELECT con.conname AS constraint_name, pg_get_constraintdef(con.oid) AS expression,
ARRAY(SELECT a.attname FROM unnest(con.conkey) WITH ORDINALITY AS ck(attnum, ord) JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = ck.attnum ORDER BY ck.ord) AS columns
FROM pg_constraint con JOIN pg_class c ON c.oid = con.conrelid JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE con.contype = 'c' AND n.nspname = $1 AND c.relname = $2 ORDER BY con.conname)sql";
}

// Mind the parameter order, which is the reverse of the other statements: the name is $1 and the
// schema $2. The row count is the planner's estimate from reltuples, not a count of the rows. The
// tablespace is NULL for a relation in the database's default one, because reltablespace is then 0
// and the left join finds nothing.
const char* pg_table_properties_sql(PostgresFlavor flavor) {
  switch (flavor) {
    // The owner is looked up in pg_user by usesysid here, where the other flavours use pg_roles;
    // the size is selected as a typed NULL to keep the alias present.
    case PostgresFlavor::Redshift:
      return R"sql(SELECT
u.usename AS owner,
t.spcname AS tablespace,
obj_description(c.oid) AS comment,
c.reltuples::bigint AS row_count,
NULL::bigint AS data_size
FROM pg_class c
JOIN pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_user u ON u.usesysid = c.relowner
LEFT JOIN pg_tablespace t ON t.oid = c.reltablespace
WHERE c.relname = $1 AND n.nspname = $2)sql";
    // Differs from the PostgreSQL statement only in data_size, which is NULL instead of a call to
    // pg_total_relation_size.
    case PostgresFlavor::CockroachDB:
      return R"sql(SELECT
r.rolname AS owner,
t.spcname AS tablespace,
obj_description(c.oid) AS comment,
c.reltuples::bigint AS row_count,
NULL::bigint AS data_size
FROM pg_class c
JOIN pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_roles r ON r.oid = c.relowner
LEFT JOIN pg_tablespace t ON t.oid = c.reltablespace
WHERE c.relname = $1 AND n.nspname = $2)sql";
    // Leaves the switch for the statement below it, whose size covers the table together with its
    // indexes and TOAST data.
    case PostgresFlavor::PostgreSQL:
      break;
  }
  return R"sql(SELECT
r.rolname AS owner,
t.spcname AS tablespace,
obj_description(c.oid) AS comment,
c.reltuples::bigint AS row_count,
pg_total_relation_size(c.oid) AS data_size
FROM pg_class c
JOIN pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_roles r ON r.oid = c.relowner
LEFT JOIN pg_tablespace t ON t.oid = c.reltablespace
WHERE c.relname = $1 AND n.nspname = $2)sql";
}

// The relation kind is not filtered, so the name of an index or a sequence gives a row too; a
// caller that wants only tables and views has to look at relkind. The CASE asks for a definition
// only for views and materialized views and leaves view_def NULL for the rest. Names are unique
// within a schema in pg_class, so there is at most one row.
const char* pg_relation_kind_sql() {
  return R"sql(SELECT c.relkind::text AS relkind,
CASE WHEN c.relkind IN ('m', 'v') THEN pg_get_viewdef(c.oid, false) END AS view_def
FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = $1 AND c.relname = $2)sql";
}

// The definition is the text after the constraint's name, such as PRIMARY KEY (a, b), with the
// columns in key order. A relation without a primary key gives no row.
const char* pg_primary_key_constraint_sql() {
  return R"sql(SELECT con.conname AS constraint_name, pg_get_constraintdef(con.oid) AS definition
FROM pg_constraint con JOIN pg_class c ON c.oid = con.conrelid JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE con.contype = 'p' AND n.nspname = $1 AND c.relname = $2 LIMIT 1)sql";
}

// The three values are independent: a partition that is itself partitioned has a key as well as a
// parent and a bound, while a plain table gives a row of NULLs. The parent is passed through
// quote_ident here because the DDL builder inserts it without quoting it again.
const char* pg_partitioning_sql() {
  return R"sql(SELECT CASE WHEN c.relkind = 'p' THEN pg_get_partkeydef(c.oid) END AS partition_key,
CASE WHEN c.relispartition THEN (SELECT quote_ident(pn.nspname) || '.' || quote_ident(p.relname)
  FROM pg_inherits i JOIN pg_class p ON p.oid = i.inhparent JOIN pg_namespace pn ON pn.oid = p.relnamespace
  WHERE i.inhrelid = c.oid LIMIT 1) END AS partition_parent,
CASE WHEN c.relispartition THEN pg_get_expr(c.relpartbound, c.oid) END AS partition_bound
FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = $1 AND c.relname = $2)sql";
}

// Primary keys are left out, as they have a statement of their own. The index name lets the DDL
// builder recognise the index behind a constraint and avoid creating it a second time; the left
// join keeps the constraint even when no index is found.
const char* pg_index_constraints_sql() {
  return R"sql(SELECT con.conname AS constraint_name, pg_get_constraintdef(con.oid) AS definition,
ic.relname AS index_name
FROM pg_constraint con JOIN pg_class c ON c.oid = con.conrelid JOIN pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_class ic ON ic.oid = con.conindid
WHERE con.contype IN ('u', 'x') AND n.nspname = $1 AND c.relname = $2 ORDER BY con.conname)sql";
}

// Parents are ordered by inhseqno, the order of the INHERITS list, and are quoted for direct use
// in SQL. Inherited column names stay unquoted because they are compared with plain column names.
// A column the table also declares itself has attislocal set and is therefore not listed. json_agg
// over no rows gives NULL, so a table without parents has NULL here and not an empty array.
const char* pg_table_inheritance_sql() {
  return R"sql(SELECT c.relpersistence = 'u' AS unlogged,
CASE WHEN NOT c.relispartition THEN (SELECT json_agg(quote_ident(pn.nspname) || '.' || quote_ident(p.relname)
  ORDER BY i.inhseqno)::text
  FROM pg_inherits i JOIN pg_class p ON p.oid = i.inhparent JOIN pg_namespace pn ON pn.oid = p.relnamespace
  WHERE i.inhrelid = c.oid) END AS parents,
CASE WHEN NOT c.relispartition THEN (SELECT json_agg(a.attname ORDER BY a.attnum)::text FROM pg_attribute a
  WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped AND NOT a.attislocal) END AS inherited_columns
FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = $1 AND c.relname = $2)sql";
}

}  // namespace quillmere
