#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "providers/backup_restore/clients/oracle/engine_steps.h"

namespace quillmere {

class DumpFileWriter;

// One schema to export: all its tables, or only the selected ones.
struct OracleDumpOwner {
  std::string owner;  // used exactly as written
  std::optional<std::vector<std::string>> tables;
};

struct OracleDumpSettings {
  bool include_ddl = true;
  bool include_data = true;
  bool include_sequences = true;
  // Objects the user may not read are left out and counted instead of ending the backup.
  bool lenient = false;
};

struct OracleDumpCounts {
  std::uint32_t objects_written = 0;
  std::uint32_t foreign_keys_omitted = 0;
  std::uint32_t objects_skipped = 0;
};

// Writes the preamble, then sequences, tables (without their referential constraints), every
// table's rows followed by "COMMIT", and last the referential constraints, so a replay loads every
// row before any foreign key exists. Rows stream from the worker in batches of 500, never
// gathered per table. Throws BACKUP_001, RES_003 for a column the export cannot write, and
// BACKUP_005 when cancelled; the partial file is left to the caller.
OracleDumpCounts write_oracle_dump(const OracleBackupConnection& connection, DumpFileWriter& out,
                                   const std::vector<OracleDumpOwner>& owners,
                                   const OracleDumpSettings& settings, const ProgressCallback& sink,
                                   BackupClock::time_point start, const CancelFlag& cancel);

}  // namespace quillmere
