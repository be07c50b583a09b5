#include "providers/backup_restore/clients/mysql.h"

#include <fmt/format.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "domain/connections/connection_config.h"
#include "providers/backup_restore/clients/mysql_client_commands.h"
#include "providers/backup_restore/utils/backup_errors.h"
#include "providers/backup_restore/utils/cli_manager.h"
#include "providers/backup_restore/utils/process_runner.h"
#include "providers/backup_restore/utils/progress.h"
#include "providers/backup_restore/utils/tool_job.h"
#include "support/error/backup_restore_errors.h"
#include "support/sql/quoting.h"
#include "support/text/decimal_integer.h"
#include "support/text/trim_space.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace fs = std::filesystem;
namespace {

const char* mysql_ssl_mode(SslMode mode) {
  switch (mode) {
    case SslMode::Disable:
      return "DISABLED";
    case SslMode::Prefer:
      return "PREFERRED";
    case SslMode::Require:
      return "REQUIRED";
    case SslMode::VerifyCa:
      return "VERIFY_CA";
    case SslMode::VerifyFull:
      return "VERIFY_IDENTITY";
  }
  return "PREFERRED";
}

std::vector<std::string> connection_args(const std::string& host, std::uint16_t port,
                                         const std::string& user) {
  std::vector<std::string> args = {"--host=" + host, fmt::format("--port={}", port), "--protocol=TCP"};
  if (!user.empty()) args.push_back("--user=" + user);
  return args;
}

std::string sql_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  out += '\'';
  return out;
}

// Streams the restore file to the client, inflating gzip input (zlib reads plain files as they are).
// A gzip stream that ends early or holds damaged data fails the restore, naming the file, rather
// than restoring the part before the damage.
class RestoreInput {
 public:
  explicit RestoreInput(const std::string& path) : path_(path), file_(gzopen(path.c_str(), "rb")) {
    if (file_ == nullptr) {
      throw restore_file_read_error(fmt::format("{}: {}", path_, std::strerror(errno)));
    }
  }
  ~RestoreInput() { gzclose(file_); }
  RestoreInput(const RestoreInput&) = delete;
  RestoreInput& operator=(const RestoreInput&) = delete;

  std::size_t read(char* buffer, std::size_t capacity) {
    int n = gzread(file_, buffer, static_cast<unsigned>(capacity));
    int code = Z_OK;
    const char* message = gzerror(file_, &code);
    // Z_BUF_ERROR: the input ended inside the stream (no trailer); gzread still answers the bytes
    // it could inflate, so the state is read after every call, not only after a -1.
    if (n < 0 || (code != Z_OK && code != Z_STREAM_END)) {
      throw restore_file_read_error(fmt::format("{}: {}", path_, message));
    }
    return static_cast<std::size_t>(n);
  }

 private:
  std::string path_;
  gzFile file_;
};

// Reads the whole file (inflated) before the client starts, so that a file holding a client command
// fails with nothing of it run, naming the line. A line is held whole while it is read; one longer
// than any dump tool writes is refused.
void refuse_client_commands(const std::string& path) {
  constexpr std::size_t kMaxLineBytes = std::size_t{256} << 20;
  RestoreInput input(path);
  MysqlClientCommandScan scan;
  std::string line;
  std::uint64_t number = 1;
  const auto check = [&] {
    if (const auto command = scan.next_line(line)) {
      throw AppError(AppErrorKind::BACKUP_002,
                     fmt::format("{}, line {}: the client command \"{}\" is not allowed in a restore; the "
                                 "file may hold SQL only",
                                 path, number, *command));
    }
  };
  std::vector<char> buffer(std::size_t{1} << 16);
  for (std::size_t n = 0; (n = input.read(buffer.data(), buffer.size())) > 0;) {
    std::string_view chunk(buffer.data(), n);
    while (!chunk.empty()) {
      const auto end = chunk.find('\n');
      line.append(chunk.substr(0, end));
      if (line.size() > kMaxLineBytes) {
        throw restore_file_read_error(
            fmt::format("{}: line {} is longer than {} MiB", path, number, kMaxLineBytes >> 20));
      }
      if (end == std::string_view::npos) break;
      check();
      line.clear();
      ++number;
      chunk.remove_prefix(end + 1);
    }
  }
  check();
}

}  // namespace

MysqlConnectionParams mysql_connection_params(const ConnectionConfig& connection,
                                              const std::optional<std::string>& database, bool mariadb) {
  if (!connection.host || connection.host->empty()) {
    throw AppError(AppErrorKind::BACKUP_001,
                   "MySQL backup requires a structured host/port; a raw connection_string is not supported");
  }
  MysqlConnectionParams params;
  params.host = *connection.host;
  params.port = connection.port.value_or(3306);
  if (connection.auth) {
    params.user = connection.auth->username.value_or("");
    params.password = connection.auth->password.value_or("");
  }
  params.database = database ? *database : connection.database.value_or("");
  if (connection.ssl) {
    const auto& ssl = *connection.ssl;
    if (!mariadb) {
      params.tls_args.push_back(std::string("--ssl-mode=") + mysql_ssl_mode(ssl.mode));
    } else if (ssl.mode == SslMode::Disable) {
      params.tls_args.emplace_back("--skip-ssl");
    } else {
      params.tls_args.emplace_back("--ssl");
      if (ssl.mode == SslMode::VerifyCa || ssl.mode == SslMode::VerifyFull) {
        params.tls_args.emplace_back("--ssl-verify-server-cert");
      }
    }
    if (ssl.ca_cert) params.tls_args.push_back("--ssl-ca=" + *ssl.ca_cert);
    if (ssl.client_cert) params.tls_args.push_back("--ssl-cert=" + *ssl.client_cert);
    if (ssl.client_key) params.tls_args.push_back("--ssl-key=" + *ssl.client_key);
  }
  return params;
}

namespace {

// Table sizes for weighting the progress; empty when the client is missing or the query fails.
std::map<std::string, std::uint64_t> table_sizes(CliToolManager& tools, const char* flavor,
                                                 const char* client, const MysqlConnectionParams& params,
                                                 const std::vector<std::string>& selected) {
  std::string query =
      "SELECT TABLE_NAME, COALESCE(DATA_LENGTH, 0) + COALESCE(INDEX_LENGTH, 0) FROM "
      "information_schema.TABLES "
      "WHERE TABLE_SCHEMA = " +
      sql_literal(params.database);
  if (!selected.empty()) {
    query += " AND TABLE_NAME IN (";
    for (std::size_t i = 0; i < selected.size(); ++i) query += (i > 0 ? ", " : "") + sql_literal(selected[i]);
    query += ")";
  }
  std::map<std::string, std::uint64_t> sizes;
  try {
    auto program = locate_cli_tool(tools, flavor, client, std::nullopt);
    auto args = connection_args(params.host, params.port, params.user);
    args.insert(args.end(), params.tls_args.begin(), params.tls_args.end());
    args.insert(args.end(), {"--batch", "--skip-column-names", "-e", query});
    std::map<std::string, std::string> env;
    if (!params.password.empty()) env["MYSQL_PWD"] = params.password;
    auto output = run_tool_process(ToolCommand{.program = program.string(), .args = args, .env = env});
    if (output.exit_code != 0) return {};
    std::string_view rest(output.stdout_text);
    while (!rest.empty()) {
      auto newline = rest.find('\n');
      std::string_view line = trim_space(rest.substr(0, newline));
      rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
      auto tab = line.find('\t');
      if (line.empty() || tab == std::string_view::npos) continue;
      if (auto size = parse_decimal_u64(trim_space(line.substr(tab + 1)))) {
        sizes[std::string(trim_space(line.substr(0, tab)))] = *size;
      }
    }
  } catch (const AppError&) {
    return {};
  }
  return sizes;
}

}  // namespace

BackupResult MysqlBackupEngine::backup(const BackupConfig& config, const std::string&,
                                       const ConnectionConfig& connection, const ProgressCallback& progress,
                                       const CancelFlag& cancel) {
  const auto started = std::chrono::steady_clock::now();
  auto dump = locate_cli_tool(*cli_tools_, flavor(), dump_tool(), std::nullopt);
  if (is_selected_scope(config.scope) && config.selected_items.empty()) throw no_selection_error();
  const auto params = mysql_connection_params(connection, config.database, mariadb_);
  const auto options = config.mysql.value_or(kMysqlBackupDefaults);

  auto args = connection_args(params.host, params.port, params.user);
  if (options.single_transaction) args.emplace_back("--single-transaction");
  if (options.include_routines) args.emplace_back("--routines");
  if (options.include_triggers) args.emplace_back("--triggers");
  if (options.include_events) args.emplace_back("--events");
  if (options.add_drop_database) args.emplace_back("--add-drop-database");
  if (!mariadb_) args.emplace_back("--column-statistics=0");
  if (config.scope == BackupScope::SchemaOnly) args.emplace_back("--no-data");
  if (config.scope == BackupScope::DataOnly) args.emplace_back("--no-create-info");
  args.emplace_back("--verbose");
  // Options end with "--": a database or table name starting with "-" stays a name.
  args.push_back("--result-file=" + config.output_path);
  args.emplace_back("--");
  args.push_back(params.database);
  args.insert(args.end(), config.selected_items.begin(), config.selected_items.end());
  std::map<std::string, std::string> env;
  apply_mysql_connection_params(args, env, params);

  ProgressTracker tracker{.name_rule = Backquoted{},
                          .output_path = config.output_path,
                          .started = started,
                          .marker = "Retrieving table structure for table"};
  tracker.table_sizes = table_sizes(*cli_tools_, flavor(), client_tool(), params, config.selected_items);
  for (const auto& [name, size] : tracker.table_sizes) tracker.total_bytes += size;
  tracker.total_objects = static_cast<std::uint32_t>(tracker.table_sizes.size());
  send_progress(progress, progress_start(fmt::format("Starting {}...", dump_tool()), tracker.total_objects));

  auto output = run_tool_process(ToolCommand{
      .program = dump.string(),
      .args = args,
      .env = env,
      .on_line =
          [&](const std::string& line) { send_progress(progress, process_progress_line(tracker, line)); },
      .cancel = cancel});
  refuse_failed_tool(output, AppErrorKind::BACKUP_001, fmt::format("{} failed", dump_tool()));
  return completed_tool_job(kBackupCompleted, config.output_path, file_size_or_zero(config.output_path),
                            started, std::move(output), progress);
}

BackupResult MysqlBackupEngine::restore(const RestoreConfig& config, const std::string&,
                                        const ConnectionConfig& connection, const ProgressCallback& progress,
                                        const CancelFlag& cancel) {
  const auto started = std::chrono::steady_clock::now();
  auto client = locate_cli_tool(*cli_tools_, flavor(), client_tool(), std::nullopt);
  const auto params = mysql_connection_params(connection, config.database, mariadb_);
  // The file goes to the client's standard input rather than to its "source" command, whose
  // argument would be read as client commands (a name with a line feed could run "system ...").
  auto args = connection_args(params.host, params.port, params.user);
  // The file is data. A client command in it is refused before anything runs; beyond that scan, the
  // client's own mode refuses "system", "\!" and the other commands that reach the local machine:
  // MariaDB's sandbox, and for MySQL's client (which has none) binary mode, in which a client reading
  // a pipe runs no command but "delimiter" and "charset".
  refuse_client_commands(config.input_path);
  args.emplace_back(mariadb_ ? "--sandbox" : "--binary-mode");
  args.emplace_back("--");
  args.push_back(params.database);
  std::map<std::string, std::string> env;
  apply_mysql_connection_params(args, env, params);
  RestoreInput input(config.input_path);

  send_progress(progress, progress_start(kStartingRestore));
  std::uint64_t lines = 0;
  auto output = run_tool_process(ToolCommand{
      .program = client.string(),
      .args = args,
      .env = env,
      .stdin_source = [&](char* buffer, std::size_t capacity) { return input.read(buffer, capacity); },
      .on_line =
          [&](const std::string& line) {
            if (!line.empty()) ++lines;
            if (!progress) return;
            BackupProgress record;
            record.percent = restore_percent(lines, 0);
            record.current_object = line;
            record.objects_completed = static_cast<std::uint32_t>(lines);
            record.bytes_processed = file_size_or_zero(config.input_path);
            record.elapsed_ms = elapsed_ms(started);
            progress(record);
          },
      .cancel = cancel});
  refuse_failed_tool(output, AppErrorKind::BACKUP_002, fmt::format("{} restore failed", client_tool()));
  BackupResult result =
      completed_tool_job(kRestoreCompleted, config.input_path, file_size_or_zero(config.input_path), started,
                         std::move(output), progress);
  result.warning = kRestoreNotTransactional;
  return result;
}

std::optional<ToolCheckResult> MysqlBackupEngine::check_tools(std::optional<std::uint32_t>) {
  ToolCheckResult result{.database_type = flavor(), .tool = dump_tool(), .required_tools = required_tools()};
  try {
    auto path = locate_cli_tool(*cli_tools_, flavor(), dump_tool(), std::nullopt);
    result.path = utf8_lossy(path.string());
    result.version = probe_tool_version(path, dump_tool());
    result.status = ToolStatus::Found;
  } catch (const AppError&) {
    result.status = ToolStatus::NotFound;
  }
  return result;
}

std::vector<std::string> MysqlBackupEngine::restore_file_extensions() const { return {"sql", "gz"}; }

std::optional<std::string> MysqlBackupEngine::detect_restore_format(const std::string& path) const {
  const std::string extension = fs::path(path).extension().string();
  if (extension == ".gz") return "compressed";
  if (extension == ".sql") return "sql";
  return std::nullopt;
}

std::vector<std::string> MysqlBackupEngine::required_tools() const { return {dump_tool(), client_tool()}; }

std::optional<std::string> MysqlBackupEngine::server_flavor() const { return flavor(); }

BackupCapabilities MysqlBackupEngine::capabilities() const {
  return BackupCapabilities{.requires_cli_tools = true,
                            .supports_schema_only = true,
                            .supports_data_only = true,
                            .supports_database_listing = true,
                            .supported_formats = {"sql"}};
}

std::vector<std::string> MysqlBackupEngine::list_databases(const std::string& url, const ConnectionConfig&) {
  auto client = locate_cli_tool(*cli_tools_, flavor(), client_tool(), std::nullopt);
  auto parts = parse_mysql_url(url);
  auto args = connection_args(parts.host, parts.port, parts.user);
  args.insert(args.end(), {"--batch", "--skip-column-names", "-e", "SHOW DATABASES"});
  std::map<std::string, std::string> env;
  if (!parts.password.empty()) env["MYSQL_PWD"] = parts.password;
  auto output = run_tool_process(ToolCommand{.program = client.string(), .args = args, .env = env});
  if (output.exit_code != 0)
    throw AppError(AppErrorKind::BACKUP_001, fmt::format("mysql failed: {}", output.stderr_text));
  std::vector<std::string> names;
  std::string_view rest(output.stdout_text);
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    std::string_view line = trim_space(rest.substr(0, newline));
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (line.empty() || line == "information_schema" || line == "performance_schema") continue;
    names.emplace_back(line);
  }
  return names;
}

void MysqlBackupEngine::create_database(const std::string& url, const std::string& name) {
  auto client = locate_cli_tool(*cli_tools_, flavor(), client_tool(), std::nullopt);
  auto parts = parse_mysql_url(url);
  auto args = connection_args(parts.host, parts.port, parts.user);
  args.insert(args.end(), {"-e", "CREATE DATABASE IF NOT EXISTS " + quote_identifier(SqlStyle::MySql, name)});
  std::map<std::string, std::string> env;
  if (!parts.password.empty()) env["MYSQL_PWD"] = parts.password;
  auto output = run_tool_process(ToolCommand{.program = client.string(), .args = args, .env = env});
  if (output.exit_code != 0) {
    throw backup_database_create_error(name, output.stderr_text);
  }
}

}  // namespace quillmere
