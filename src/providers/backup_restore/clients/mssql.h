#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/backup_restore/ports/backup_restore_provider.h"

namespace quillmere {

// Backs up and restores SQL Server databases with the server's own BACKUP and RESTORE statements
// over a one-connection TDS pool of its own. The server reads and writes the .bak where it runs,
// so only a server on this machine is served: directly, or in a local Docker container to and
// from which the file is copied. A cancel stops the running statement with an attention (a
// restore then brings the database back online). Holds no state.
class MssqlBackupEngine final : public BackupRestoreProvider {
 public:
  BackupResult backup(const BackupConfig& config, const std::string& url, const ConnectionConfig& connection,
                      const ProgressCallback& progress, const CancelFlag& cancel) override;
  BackupResult restore(const RestoreConfig& config, const std::string& url,
                       const ConnectionConfig& connection, const ProgressCallback& progress,
                       const CancelFlag& cancel) override;
  std::vector<std::string> restore_file_extensions() const override;
  std::optional<std::string> detect_restore_format(const std::string& path) const override;
  BackupCapabilities capabilities() const override;
  // Not supported, with the reason, for a host that is not this machine.
  BackupSupport check_support(const std::string& url) override;
  // BACKUP DATABASE writes the path on the server as given; a copy out of a container is staged
  // by the engine itself.
  BackupOutputKind backup_output_kind(const BackupConfig&) const override {
    return BackupOutputKind::InPlace;
  }
  std::vector<std::string> list_databases(const std::string& url,
                                          const ConnectionConfig& connection) override;
};

// "[" + name with "]" doubled + "]".
std::string quote_mssql_identifier(std::string_view name);
// Text for inside N'...': every "'" doubled.
std::string escape_mssql_literal(std::string_view text);
// ASCII letters, digits and "-" kept, every other character (by code point) "_"; "restore" for "".
std::string sanitize_file_stem(std::string_view name);

// One row of RESTORE FILELISTONLY as the relocation reads it: the logical name and the type.
struct MssqlBackupFile {
  std::optional<std::string> logical_name;
  std::optional<std::string> type;  // none when NULL or unreadable
};

// The MOVE clauses that put every file of the backup under `target`'s stem in `data_dir`
// (", MOVE N'logical' TO N'dir/stem.mdf'", ...). Throws BACKUP_002 for a row without a type and for
// full-text or FILESTREAM files.
std::string mssql_move_clauses(const std::vector<MssqlBackupFile>& files, std::string_view target,
                               std::string data_dir);

}  // namespace quillmere
