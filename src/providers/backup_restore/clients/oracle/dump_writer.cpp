/*
 * Exports Oracle schemas as framed statements over one connection. The requested owners and tables
 * are first resolved into a plan, which the passes then walk: sequences, table DDL, rows, foreign
 * keys. The passes share the counts and a set of skipped tables, so a table dropped in one pass
 * stays out of the later ones and foreign keys that point to it are omitted. DDL is fetched as
 * text and written at once, whereas rows arrive in batches through a channel that the worker fills
 * while this thread writes.
 */
#include "providers/backup_restore/clients/oracle/dump_writer.h"

#include <fmt/format.h>

#include <future>
#include <set>
#include <utility>

#include "providers/backup_restore/clients/oracle/dump_file.h"
#include "providers/backup_restore/clients/oracle/dump_frame.h"
#include "providers/database/oracle/oracle_backup_reads.h"
#include "support/sql/quoting.h"

namespace quillmere {

namespace {

constexpr AppErrorKind kKind = AppErrorKind::BACKUP_001;
constexpr std::size_t kExportBatchSize = 500;
// Counted in batches, not rows: four batches of 500 come to 2000 rows.
constexpr std::size_t kExportChannelCapacity = 4;

// Make GET_DDL leave out segment, storage and tablespace clauses, foreign keys and the closing
// terminator. Foreign keys must be absent from the table DDL because the last pass writes them on
// their own. These are session settings, so they have to run on the same connection as the DDL
// queries and before the table pass.
constexpr const char* kTransformSettings[] = {
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'SEGMENT_ATTRIBUTES', FALSE); "
    "END;",
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'STORAGE', FALSE); END;",
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'TABLESPACE', FALSE); END;",
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'REF_CONSTRAINTS', FALSE); "
    "END;",
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'SQLTERMINATOR', FALSE); END;",
};

using TableKey = std::pair<std::string, std::string>;

// Dictionary queries compare names as string values, so names enter them through this function;
// the row query needs them as identifiers and uses the next one.
std::string literal(std::string_view text) { return quote_oracle_string_literal(text); }
std::string ident(std::string_view name) { return quote_identifier(SqlStyle::Other, name); }

// Folds only A to Z, so the result does not depend on the locale and bytes outside ASCII must
// match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One schema with its table names spelled as the database has them. `selected` records that the
// caller named tables, which also keeps the schema's sequences out of the dump.
struct PlannedOwner {
  std::string owner;
  bool selected = false;
  std::vector<std::string> tables;
};

// Resolves the request against ALL_TABLES before any object is written. A named table that is not
// listed there ends the backup, in lenient mode too, so a mistyped name cannot pass as a skipped
// object.
std::vector<PlannedOwner> plan(const OracleBackupConnection& connection,
                               const std::vector<OracleDumpOwner>& owners) {
  std::vector<PlannedOwner> planned;
  for (const auto& entry : owners) {
    const std::vector<std::string> names = query_first_column_texts(
        connection,
        fmt::format("SELECT table_name FROM ALL_TABLES WHERE owner = {} ORDER BY table_name",
                    literal(entry.owner)),
        kKind);
    PlannedOwner owner{entry.owner, entry.tables.has_value(), {}};
    if (!entry.tables) {
      owner.tables = names;
    } else {
      // Marks positions instead of collecting names: a table named twice is exported once, and the
      // tables come out in the query's order whatever order the caller used.
      std::vector<bool> matched(names.size(), false);
      for (const auto& wanted : *entry.tables) {
        // An exact match wins over one that differs in case. If the schema holds both ORDERS and
        // Orders, asking for Orders gets that one, while asking for orders gets whichever the
        // query lists first.
        auto exact = std::find(names.begin(), names.end(), wanted);
        if (exact == names.end()) {
          exact = std::find_if(names.begin(), names.end(),
                               [&](const std::string& name) { return ascii_iequal(name, wanted); });
        }
        if (exact == names.end()) {
          throw AppError(kKind, fmt::format("Selected table '{}' does not exist in Oracle schema {}", wanted,
                                            entry.owner));
        }
        matched[static_cast<std::size_t>(exact - names.begin())] = true;
      }
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (matched[i]) owner.tables.push_back(names[i]);
      }
    }
    planned.push_back(std::move(owner));
  }
  return planned;
}

// Finishes the export's channel when the worker drops the request, served or not, so the writer's
// wait always ends.
class ChannelEnd {
 public:
  explicit ChannelEnd(std::shared_ptr<OracleChannel<OracleBackupBatch>> channel)
      : channel_(std::move(channel)) {}
  ~ChannelEnd() { channel_->finish(); }
  ChannelEnd(const ChannelEnd&) = delete;
  ChannelEnd& operator=(const ChannelEnd&) = delete;

 private:
  std::shared_ptr<OracleChannel<OracleBackupBatch>> channel_;
};

// Streams the rows of one table into frames while the worker reads them.
void export_table(const OracleBackupConnection& connection, DumpFileWriter& out, std::string row_query,
                  std::string target) {
  auto channel = std::make_shared<OracleChannel<OracleBackupBatch>>(kExportChannelCapacity);
  OracleBackupRead read;
  read.statement = std::move(row_query);
  read.target = std::move(target);
  read.batch_size = kExportBatchSize;
  read.stop = connection.stop();
  read.send_batch = [channel](OracleBackupBatch batch) { return channel->send(std::move(batch)); };
  std::promise<std::uint64_t> reply;
  std::future<std::uint64_t> answer = reply.get_future();
  OracleBackupReadRequest request = oracle_backup_read_request(std::move(read), std::move(reply));
  // Both callbacks below capture this guard, so it lives until the request's last copy of them is
  // gone. That covers a request that is served, refused or dropped unseen.
  auto end = std::make_shared<ChannelEnd>(channel);
  request.serve = [serve = std::move(request.serve), end](OracleWorkerSession& session) { serve(session); };
  request.refuse = [refuse = std::move(request.refuse), end](AppError error) { refuse(std::move(error)); };
  // Gives up this function's own reference. If it were kept, the worker dropping the request would
  // not finish the channel, and the receive loop below could wait for ever.
  end.reset();
  send_oracle_request(connection.handle(), std::move(request));
  try {
    while (auto batch = channel->receive()) {
      for (const auto& statement : *batch) write_dump_frame(out, statement);
    }
  } catch (...) {
    // The worker's next send fails, which ends its read.
    channel->close();
    // Holds the exception back until the worker has settled its reply, so the caller does not act
    // on the failure while this table's read is still going on.
    answer.wait();
    throw;
  }
  try {
    // The channel ends in the same way after a complete read and after a failed one, so only the
    // reply tells whether all rows arrived.
    await_oracle_reply(answer);
  } catch (const AppError& error) {
    // These two kinds reach the caller unchanged; any other is recast as BACKUP_001 with its
    // message kept.
    if (error.is(AppErrorKind::BACKUP_001) || error.is(AppErrorKind::RES_003)) throw;
    throw as_backup_error(error, kKind);
  }
}

// Runs `step`; in lenient mode a privilege refusal answers false (the object is left out).
template <typename Step>
bool tolerated(const OracleDumpSettings& settings, Step&& step) {
  try {
    step();
    return true;
  } catch (const AppError& error) {
    // The refusal is recognised by the Oracle code in the message, so a step must keep that text
    // when it recasts an error. Other errors, such as a failed file write, go on even in lenient
    // mode.
    if (settings.lenient && is_privilege_error(error.message())) return false;
    throw;
  }
}

// A missing cell, a cell with an error and a null all read as empty text, which leaves the callers
// one case to test.
std::string cell_text(const OracleTextRow& row, std::size_t index) {
  if (index >= row.size() || row[index].error || !row[index].text) return {};
  return *row[index].text;
}

}  // namespace

OracleDumpCounts write_oracle_dump(const OracleBackupConnection& connection, DumpFileWriter& out,
                                   const std::vector<OracleDumpOwner>& owners,
                                   const OracleDumpSettings& settings, const ProgressCallback& sink,
                                   BackupClock::time_point start, const CancelFlag& cancel) {
  OracleDumpCounts counts;
  write_dump_header(out);
  // Names are resolved once, here. A table created while the backup runs is therefore not picked
  // up by a later pass.
  const std::vector<PlannedOwner> planned = plan(connection, owners);
  std::set<TableKey> skipped;
  // For tables only, since later passes look them up in the set; a sequence that is left out is
  // just counted.
  auto skip = [&](const TableKey& key) {
    skipped.insert(key);
    ++counts.objects_skipped;
  };

  if (settings.include_ddl && settings.include_sequences) {
    for (const auto& owner : planned) {
      if (owner.selected) continue;
      // Names beginning with ISEQ$$_ belong to the sequences Oracle creates itself for identity
      // columns, so they come back with their table. The escape makes the underscore a literal
      // character instead of a wildcard.
      const auto sequences = query_first_column_texts(
          connection,
          fmt::format(
              "SELECT sequence_name FROM ALL_SEQUENCES WHERE sequence_owner = {} AND sequence_name NOT "
              "LIKE 'ISEQ$$\\_%' ESCAPE '\\' ORDER BY sequence_name",
              literal(owner.owner)),
          kKind);
      for (const auto& sequence : sequences) {
        check_cancelled(cancel);
        const bool written = tolerated(settings, [&] {
          // The DDL is fetched in full before the frame is started, so a refused query leaves no
          // partial frame in the file.
          write_dump_frame(out, normalise_ddl(query_object_ddl(
                                    connection,
                                    fmt::format("SELECT DBMS_METADATA.GET_DDL('SEQUENCE', {}, {}) FROM DUAL",
                                                literal(sequence), literal(owner.owner)),
                                    fmt::format("sequence {}", sequence), kKind)));
        });
        // The conditional yields the counter itself, so exactly one of the two is raised.
        ++(written ? counts.objects_written : counts.objects_skipped);
      }
    }
  }

  if (settings.include_ddl) {
    for (const char* setting : kTransformSettings) {
      try {
        oracle_worker_execute(connection.handle(), setting, {});
      } catch (const AppError& error) {
        throw as_backup_error(error, kKind);
      }
    }
    for (const auto& owner : planned) {
      for (const auto& table : owner.tables) {
        check_cancelled(cancel);
        progress_message(sink, start, fmt::format("Schema: {}.{}", owner.owner, table),
                         counts.objects_written);
        const bool written = tolerated(settings, [&] {
          write_dump_frame(out, normalise_ddl(query_object_ddl(
                                    connection,
                                    fmt::format("SELECT DBMS_METADATA.GET_DDL('TABLE', {}, {}) FROM DUAL",
                                                literal(table), literal(owner.owner)),
                                    fmt::format("table {}.{}", owner.owner, table), kKind)));
        });
        if (written) {
          ++counts.objects_written;
        } else {
          // Its rows and foreign keys are left out as well, as a replay would have no table to put
          // them in.
          skip({owner.owner, table});
        }
      }
    }
  }

  if (settings.include_data) {
    for (const auto& owner : planned) {
      for (const auto& table : owner.tables) {
        if (skipped.count({owner.owner, table})) continue;
        check_cancelled(cancel);
        progress_message(sink, start, fmt::format("Data: {}.{}", owner.owner, table), counts.objects_written);
        std::vector<std::string> columns;
        const std::string columns_query = fmt::format(
            "SELECT column_name FROM ALL_TAB_COLUMNS WHERE owner = {} AND table_name = {} ORDER BY column_id",
            literal(owner.owner), literal(table));
        if (!tolerated(settings,
                       [&] { columns = query_first_column_texts(connection, columns_query, kKind); })) {
          skip({owner.owner, table});
          continue;
        }
        // ALL_TAB_COLUMNS shows only what the user may see and answers with no rows instead of an
        // error, so `tolerated` cannot catch this case. It ends the backup in both modes.
        if (columns.empty())
          throw AppError(kKind, fmt::format("Table {} has no columns (or is not visible)", table));
        // The same list serves the SELECT and the target, so the values and the column names stay
        // in one order.
        std::string column_list;
        for (const auto& column : columns) {
          if (!column_list.empty()) column_list += ", ";
          column_list += ident(column);
        }
        const std::string source = ident(owner.owner) + "." + ident(table);
        // A query whose condition is never true makes Oracle check access to the table without
        // returning rows. It has to come before the export, which writes frames as it reads and is
        // not wrapped in `tolerated`, so a refusal there would end the backup. Without lenient
        // mode the probe would gain nothing.
        if (settings.lenient) {
          const bool readable = tolerated(settings, [&] {
            try {
              oracle_worker_text_query(connection.handle(),
                                       fmt::format("SELECT {} FROM {} WHERE 1 = 0", column_list, source));
            } catch (const AppError& error) {
              // Keeps the message, in which the surrounding `tolerated` looks for the Oracle code.
              throw as_backup_error(error, kKind);
            }
          });
          if (!readable) {
            skip({owner.owner, table});
            continue;
          }
        }
        export_table(connection, out, fmt::format("SELECT {} FROM {}", column_list, source),
                     fmt::format("{} ({})", source, column_list));
        // Written for an empty table too, so each exported table closes its own transaction on
        // replay.
        write_dump_frame(out, "COMMIT");
        // With both DDL and data included, a table counts twice in objects_written: once for its
        // definition and once for its rows.
        ++counts.objects_written;
      }
    }
  }

  if (settings.include_ddl) {
    // Gathers the tables of all owners before any foreign key is judged, so a key into another
    // exported schema is kept whichever of the two comes first.
    std::set<TableKey> exported;
    for (const auto& owner : planned) {
      for (const auto& table : owner.tables) exported.insert({owner.owner, table});
    }
    for (const auto& owner : planned) {
      for (const auto& table : owner.tables) {
        if (skipped.count({owner.owner, table})) continue;
        check_cancelled(cancel);
        std::vector<OracleTextRow> keys;
        try {
          // In this self-join c is the foreign key, constraint type R, and rt is the key it refers
          // to. The foreign key's own row names only the other constraint, so the join is what
          // supplies the referenced table.
          keys = oracle_worker_text_query(
              connection.handle(),
              fmt::format(
                  "SELECT c.constraint_name, c.r_owner, rt.table_name FROM ALL_CONSTRAINTS c JOIN "
                  "ALL_CONSTRAINTS rt ON rt.owner = c.r_owner AND rt.constraint_name = c.r_constraint_name "
                  "WHERE c.owner = {} AND c.table_name = {} AND c.constraint_type = 'R' ORDER BY "
                  "c.constraint_name",
                  literal(owner.owner), literal(table)));
        } catch (const AppError& error) {
          throw as_backup_error(error, kKind);
        }
        for (const auto& key : keys) {
          const std::string name = cell_text(key, 0);
          if (name.empty()) continue;
          const TableKey referenced{cell_text(key, 1), cell_text(key, 2)};
          // A key is written only if its referenced table is in the dump; otherwise the replay
          // would create a constraint on a table the dump does not bring. A referenced name that
          // could not be read gives an empty text, matches nothing in the set and is counted as
          // omitted too.
          if (!exported.count(referenced) || skipped.count(referenced)) {
            ++counts.foreign_keys_omitted;
            continue;
          }
          write_dump_frame(out,
                           normalise_ddl(query_object_ddl(
                               connection,
                               fmt::format("SELECT DBMS_METADATA.GET_DDL('REF_CONSTRAINT', {}, {}) FROM DUAL",
                                           literal(name), literal(owner.owner)),
                               fmt::format("FK constraint {}", name), kKind)));
          ++counts.objects_written;
        }
      }
    }
  }
  return counts;
}

}  // namespace quillmere
