// Names and texts the SQL Server engine puts into its statements.
#include <fmt/format.h>

#include "providers/backup_restore/clients/mssql.h"
#include "support/error/app_error.h"
#include "support/text/trim_space.h"

namespace quillmere {
namespace {

bool is_stem_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

AppError restore_error(std::string message) { return AppError(AppErrorKind::BACKUP_002, std::move(message)); }

}  // namespace

std::string quote_mssql_identifier(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

std::string escape_mssql_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string sanitize_file_stem(std::string_view name) {
  if (name.empty()) return "restore";
  std::string out;
  for (unsigned char c : name) {
    if (is_stem_char(c)) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {  // one "_" per character: continuation bytes add none
      out += '_';
    }
  }
  return out;
}

std::string mssql_move_clauses(const std::vector<MssqlBackupFile>& files, std::string_view target,
                               std::string data_dir) {
  const char separator = data_dir.find('\\') != std::string::npos ? '\\' : '/';
  if (data_dir.empty() || data_dir.back() != separator) data_dir += separator;
  const std::string stem = sanitize_file_stem(target);
  unsigned data_files = 0;
  unsigned log_files = 0;
  std::string clauses;
  for (const auto& file : files) {
    if (!file.logical_name || file.logical_name->empty()) continue;
    const std::string type = file.type ? std::string(trim_space(*file.type)) : std::string();
    if (type.empty()) {
      throw restore_error(
          fmt::format("Cannot determine the file type of '{}' from the backup; refusing to "
                      "restore it under a different database name.",
                      *file.logical_name));
    }
    std::string file_name;
    if (type.front() == 'D') {
      ++data_files;
      file_name = data_files == 1 ? stem + ".mdf" : fmt::format("{}_{}.ndf", stem, data_files);
    } else if (type.front() == 'L') {
      ++log_files;
      file_name = log_files == 1 ? stem + "_log.ldf" : fmt::format("{}_log_{}.ldf", stem, log_files);
    } else {
      throw restore_error(fmt::format(
          "Restoring this backup under a different database name isn't supported: it contains "
          "full-text/FILESTREAM files (type '{}') that require directory relocation. Restore it in-place "
          "(same database name) instead.",
          type.front()));
    }
    clauses += fmt::format(", MOVE N'{}' TO N'{}'", escape_mssql_literal(*file.logical_name),
                           escape_mssql_literal(data_dir + file_name));
  }
  return clauses;
}

}  // namespace quillmere
