/*
 * Backs up and restores PostgreSQL by running pg_dump, pg_restore and psql as child processes.
 * Connection settings become command-line arguments while the password travels in the environment;
 * calls that start from a URL have libpq parse it first and split it the same way. Before a dump
 * or an archive restore starts, a time-limited side query estimates its size, and the tool's
 * output lines then drive the progress. Restore uses psql for plain SQL and pg_restore for
 * everything else. A failed estimate costs only accuracy, whereas a cancel during it ends the job.
 */
#include "providers/backup_restore/clients/postgres.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "domain/connections/connection_config.h"
#include "providers/backup_restore/clients/psql_restricted_input.h"
#include "providers/backup_restore/utils/backup_errors.h"
#include "providers/backup_restore/utils/cli_manager.h"
#include "providers/backup_restore/utils/process_runner.h"
#include "providers/backup_restore/utils/progress.h"
#include "providers/backup_restore/utils/tool_job.h"
#include "support/error/backup_restore_errors.h"
#include "support/sql/quoting.h"
#include "support/text/decimal_integer.h"
#include "support/text/percent_decode.h"
#include "support/text/trim_space.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace fs = std::filesystem;
namespace {

constexpr const char* kKind = "postgresql";
// The bound on the queries that only weigh the progress (a table lock elsewhere could hold them).
constexpr std::chrono::seconds kPreQueryLimit{30};
constexpr const char* kListQuery =
    "SELECT datname FROM pg_database WHERE datistemplate = false ORDER BY datname";
constexpr const char* kAllSizesQuery =
    "SELECT schemaname || '.' || tablename, pg_total_relation_size(schemaname || '.' || "
    "quote_ident(tablename)) "
    "FROM pg_tables WHERE schemaname NOT IN ('pg_catalog', 'information_schema')";
// With standard_conforming_strings on, a backslash inside a literal is an ordinary character, so
// the quote doubling in sql_quoted is enough to keep a table name inside its literal, whatever the
// server's default is.
constexpr const char* kSelectedSizesQuery =
    "SET standard_conforming_strings = on; SELECT schemaname || '.' || tablename, "
    "pg_total_relation_size(schemaname || '.' || quote_ident(tablename)) FROM pg_tables WHERE {}";

// A value inside single quotes of a libpq connection string: backslash and quote escaped.
std::string conninfo_quoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// Doubles single quotes and adds none around the value, as the caller's format string supplies
// those: O'Neil gives O''Neil. Backslashes pass through, which is right only because the query
// sets standard_conforming_strings first.
std::string sql_quoted(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

// Absolute, so a path the user typed can never be read as an option.
std::string absolute_path(const std::string& path) {
  std::error_code error;
  auto absolute = fs::absolute(path, error);
  return error ? path : absolute.string();
}

const char* format_letter(PgBackupFormat format) {
  switch (format) {
    case PgBackupFormat::Plain:
      return "-Fp";
    case PgBackupFormat::Tar:
      return "-Ft";
    case PgBackupFormat::Directory:
      return "-Fd";
    // Custom shares the return after the switch, so a value outside the enum also gives -Fc.
    case PgBackupFormat::Custom:
      break;
  }
  return "-Fc";
}

const char* ssl_mode_name(SslMode mode) {
  switch (mode) {
    case SslMode::Disable:
      return "disable";
    case SslMode::Prefer:
      return "prefer";
    case SslMode::Require:
      return "require";
    case SslMode::VerifyCa:
      return "verify-ca";
    case SslMode::VerifyFull:
      return "verify-full";
  }
  return "prefer";
}

// Joins one condition per selected table with OR. A bare name matches in whichever schemas hold
// it: orders and sales.items give tablename = 'orders' OR (schemaname = 'sales' AND tablename =
// 'items'). An empty selection asks for the tables of all schemas but the two system ones.
std::string size_query(const std::vector<std::string>& selected) {
  if (selected.empty()) return kAllSizesQuery;
  std::string conditions;
  for (const auto& entry : selected) {
    if (!conditions.empty()) conditions += " OR ";
    auto dot = entry.find('.');
    if (dot == std::string::npos) {
      conditions += fmt::format("tablename = '{}'", sql_quoted(entry));
    } else {
      std::string_view rest = std::string_view(entry).substr(dot + 1);
      std::string_view table = rest.substr(0, rest.find('.'));
      conditions += fmt::format("(schemaname = '{}' AND tablename = '{}')", sql_quoted(entry.substr(0, dot)),
                                sql_quoted(table));
    }
  }
  return fmt::format(kSelectedSizesQuery, conditions);
}

// pg_dump reads -t as a pattern: each part in double quotes is matched as written, so "t*" is that
// name and "MyTable" keeps its letter case. The schema is what comes before the first dot.
std::string exact_table_pattern(std::string_view item) {
  const auto quoted = [](std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + '"';
  };
  const auto dot = item.find('.');
  if (dot == std::string_view::npos) return quoted(item);
  // A further dot ends up inside the quotes, where pg_dump reads it as part of the name: a.b.c
  // gives "a"."b.c".
  return quoted(item.substr(0, dot)) + "." + quoted(item.substr(dot + 1));
}

// Table sizes for weighting the progress; empty when psql is missing or the query fails.
std::map<std::string, std::uint64_t> table_sizes(CliToolManager& tools,
                                                 const std::vector<std::string>& selected,
                                                 const PgConnectionParams& params,
                                                 const std::map<std::string, std::string>& env,
                                                 const CancelFlag& cancel) {
  std::map<std::string, std::uint64_t> sizes;
  try {
    auto psql = locate_cli_tool(tools, kKind, "psql", std::nullopt);
    // -t and -A strip headers and padding and -F| sets the separator, so a row arrives as
    // public.orders|81920 and is stored under public.orders with the value 81920.
    std::vector<std::string> args = {"-t", "-A", "-F|", "-c", size_query(selected)};
    auto connection = pg_connection_args(params);
    args.insert(args.end(), connection.begin(), connection.end());
    // Only a weighting: it gives way to a cancel, and to a lock held elsewhere after a while.
    auto output = run_tool_process(ToolCommand{
        .program = psql.string(), .args = args, .env = env, .cancel = cancel, .time_limit = kPreQueryLimit});
    if (output.exit_code != 0) return {};
    std::string_view rest(output.stdout_text);
    while (!rest.empty()) {
      auto newline = rest.find('\n');
      std::string_view line = trim_space(rest.substr(0, newline));
      // npos means the last line has no newline; taking the whole rest then empties the view and
      // ends the loop.
      rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
      auto bar = line.find('|');
      // A row must hold exactly one bar. This skips the command tag SET that may precede the rows,
      // and also a table whose name contains a bar, as name and size could not be told apart.
      if (line.empty() || bar == std::string_view::npos || line.find('|', bar + 1) != std::string_view::npos)
        continue;
      auto size = parse_decimal_u64(trim_space(line.substr(bar + 1)));
      if (size) sizes[std::string(trim_space(line.substr(0, bar)))] = *size;
    }
  } catch (const AppError& error) {
    // Cancellation is the one error passed on; if it were swallowed here, the job would go on to
    // start pg_dump.
    if (error.is(AppErrorKind::BACKUP_005)) throw;
    return {};
  }
  return sizes;
}

// Entries of pg_restore --list, for the restore's total; 0 when it cannot be read.
std::uint32_t archive_object_count(CliToolManager& tools, const std::string& input,
                                   const CancelFlag& cancel) {
  try {
    auto pg_restore = locate_cli_tool(tools, kKind, "pg_restore", std::nullopt);
    auto output = run_tool_process(ToolCommand{.program = pg_restore.string(),
                                               .args = {"--list", input},
                                               .cancel = cancel,
                                               .time_limit = kPreQueryLimit});
    // Zero stands for an unknown total; the restore then reports no objects_total.
    if (output.exit_code != 0) return 0;
    std::uint32_t count = 0;
    std::string_view rest(output.stdout_text);
    while (!rest.empty()) {
      auto newline = rest.find('\n');
      std::string_view line = rest.substr(0, newline);
      rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
      // Lines starting with a semicolon are comments in the pg_restore listing, so its header is
      // not counted as entries.
      if (!line.starts_with(';') && !trim_space(line).empty()) ++count;
    }
    return count;
  } catch (const AppError& error) {
    if (error.is(AppErrorKind::BACKUP_005)) throw;
    return 0;
  }
}

// psql names the input "<stdin>" in its messages; the user knows it as the file. Its line numbers
// count the restriction line put before the file's first (PsqlRestrictedInput keeps the file's own
// lines where they are), so each is one less in the file.
std::string name_stdin_as(std::string_view text, const std::string& path) {
  static constexpr std::string_view kStdin = "psql:<stdin>:";
  // With the path /d/shop.sql, the text psql:<stdin>:8: ERROR becomes psql:/d/shop.sql:7: ERROR.
  // Each round removes the text it has handled, so an inserted path is never scanned again.
  std::string out;
  for (auto at = text.find(kStdin); at != std::string_view::npos; at = text.find(kStdin)) {
    out += text.substr(0, at);
    out += "psql:" + path + ":";
    text.remove_prefix(at + kStdin.size());
    const auto digits = std::min(text.find_first_not_of("0123456789"), text.size());
    const auto line = parse_decimal_u64(text.substr(0, digits));
    if (line && *line > 1 && digits < text.size() && text[digits] == ':') {
      out += std::to_string(*line - 1);
      text.remove_prefix(digits);
    }
  }
  out += text;
  return out;
}

}  // namespace

// Builds the parameters from the structured fields only. An explicit database wins over the
// connection's own, and the port falls back to PostgreSQL's standard 5432. User and database may
// end up empty, in which case pg_connection_args leaves their option out.
PgConnectionParams pg_connection_params(const ConnectionConfig& connection,
                                        const std::optional<std::string>& database) {
  if (!connection.host || connection.host->empty()) {
    throw AppError(
        AppErrorKind::BACKUP_001,
        "PostgreSQL backup requires a structured host/port; a raw connection_string is not supported");
  }
  PgConnectionParams params;
  params.host = *connection.host;
  params.port = connection.port.value_or(5432);
  if (connection.auth && connection.auth->username) params.user = *connection.auth->username;
  params.database = database ? *database : connection.database.value_or("");
  return params;
}

std::vector<std::string> pg_connection_args(const PgConnectionParams& params) {
  std::vector<std::string> args = {"-h", params.host, "-p", std::to_string(params.port)};
  if (!params.user.empty()) args.insert(args.end(), {"-U", params.user});
  // A bare -d value containing an equals sign would be read by the tools as a connection string.
  // Wrapping it as a quoted dbname keeps it a name: a=b is passed as dbname='a=b'.
  if (!params.database.empty()) args.insert(args.end(), {"-d", "dbname=" + conninfo_quoted(params.database)});
  return args;
}

// The password goes here rather than into the arguments, since command lines can be visible in
// process listings. Without an ssl block no PGSSL variable is set, and an empty password sets no
// PGPASSWORD.
std::map<std::string, std::string> pg_tool_env(const ConnectionConfig& connection) {
  std::map<std::string, std::string> env;
  if (connection.auth && connection.auth->password && !connection.auth->password->empty()) {
    env["PGPASSWORD"] = *connection.auth->password;
  }
  if (connection.ssl) {
    env["PGSSLMODE"] = ssl_mode_name(connection.ssl->mode);
    if (connection.ssl->ca_cert) env["PGSSLROOTCERT"] = *connection.ssl->ca_cert;
    if (connection.ssl->client_cert) env["PGSSLCERT"] = *connection.ssl->client_cert;
    if (connection.ssl->client_key) env["PGSSLKEY"] = *connection.ssl->client_key;
  }
  return env;
}

namespace {

// The option array and the strings in it are allocated by libpq and released together, so no val
// pointer may be used after the owner is gone.
struct ConninfoOptionsDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using ConninfoOptionsPtr = std::unique_ptr<PQconninfoOption, ConninfoOptionsDeleter>;

// libpq's own reading of a URL or key=value string, so every form it accepts (percent-escapes, a
// password given as a parameter) is understood the way the tool will understand it.
ConninfoOptionsPtr parse_conninfo(const std::string& url) {
  // libpq allocates this message and leaves freeing it to the caller, so it is copied before
  // PQfreemem. It stays null when the parse failed for lack of memory.
  char* error = nullptr;
  ConninfoOptionsPtr options(PQconninfoParse(url.c_str(), &error));
  if (!options) {
    std::string text = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    throw AppError(AppErrorKind::BACKUP_001,
                   fmt::format("Invalid PostgreSQL connection URL: {}", trim_space(text)));
  }
  return options;
}

}  // namespace

// Counterpart of pg_conninfo_without_password: a tool run from a URL needs both, the string for
// the other settings and this for the password. A missing or empty password gives an empty map.
std::map<std::string, std::string> pg_env_from_url(const std::string& url) {
  auto options = parse_conninfo(url);
  for (auto* option = options.get(); option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "password" && option->val != nullptr && *option->val != '\0') {
      return {{"PGPASSWORD", option->val}};
    }
  }
  return {};
}

// Rebuilds the URL as key='value' pairs without the password. With user app, host db and database
// shop in the URL and postgres as the override, the result holds user='app' and host='db' and ends
// in dbname='postgres'.
std::string pg_conninfo_without_password(const std::string& url, const std::optional<std::string>& database) {
  auto options = parse_conninfo(url);
  std::string conninfo;
  const auto add = [&](std::string_view keyword, std::string_view value) {
    if (!conninfo.empty()) conninfo += ' ';
    conninfo += std::string(keyword) + "=" + conninfo_quoted(value);
  };
  for (auto* option = options.get(); option->keyword != nullptr; ++option) {
    std::string_view keyword = option->keyword;
    if (keyword == "password" || (keyword == "dbname" && database)) continue;
    if (option->val != nullptr && *option->val != '\0') add(keyword, option->val);
  }
  if (database) add("dbname", *database);
  return conninfo;
}

// The extension decides first, without opening the file. Otherwise the first five bytes are
// compared with PGDMP, the signature of a custom-format archive; a file shorter than that, or one
// that cannot be read, gives nullopt.
std::optional<std::string> pg_detect_restore_format(const std::string& path) {
  const std::string extension = fs::path(path).extension().string();
  if (extension == ".backup" || extension == ".dump") return "custom";
  if (extension == ".sql") return "plain";
  if (extension == ".tar") return "tar";
  std::ifstream file(path, std::ios::binary);
  std::array<char, 5> head{};
  if (file.read(head.data(), head.size()) && std::string_view(head.data(), head.size()) == "PGDMP")
    return "custom";
  return std::nullopt;
}

BackupResult PostgresBackupEngine::backup(const BackupConfig& config, const std::string&,
                                          const ConnectionConfig& connection,
                                          const ProgressCallback& progress, const CancelFlag& cancel) {
  const auto started = std::chrono::steady_clock::now();
  auto pg_dump = locate_cli_tool(*cli_tools_, kKind, "pg_dump", config.server_major);
  const auto params = pg_connection_params(connection, config.database);
  if (is_selected_scope(config.scope) && config.selected_items.empty()) throw no_selection_error();

  const auto options = config.postgres.value_or(PgBackupOptions{});
  std::vector<std::string> args = {format_letter(options.format)};
  switch (config.compression) {
    case BackupCompression::Gzip:
      args.emplace_back("--compress=6");
      break;
    case BackupCompression::Lz4:
      args.emplace_back("--compress=lz4");
      break;
    case BackupCompression::Zstd:
      args.emplace_back("--compress=zstd:3");
      break;
    case BackupCompression::None:
      break;
  }
  if (config.scope == BackupScope::SchemaOnly) args.emplace_back("--schema-only");
  if (config.scope == BackupScope::DataOnly) args.emplace_back("--data-only");
  if (options.no_owner) args.emplace_back("--no-owner");
  if (options.no_privileges) args.emplace_back("--no-privileges");
  if (options.use_inserts) args.emplace_back("--inserts");
  // pg_dump accepts parallel jobs only for the directory format and would otherwise stop with an
  // error, so the setting is ignored for the other formats.
  if (options.parallel_jobs && options.format == PgBackupFormat::Directory) {
    args.push_back(fmt::format("--jobs={}", *options.parallel_jobs));
  }
  // Makes pg_dump name each table as it goes; the tracker's marker is the wording of those lines,
  // which do not appear without this option.
  args.emplace_back("--verbose");
  // A chosen table that is not there fails the dump rather than leaving it out.
  if (!config.selected_items.empty()) args.emplace_back("--strict-names");
  for (const auto& item : config.selected_items) args.insert(args.end(), {"-t", exact_table_pattern(item)});
  args.insert(args.end(), {"-f", absolute_path(config.output_path)});
  auto connection_args = pg_connection_args(params);
  args.insert(args.end(), connection_args.begin(), connection_args.end());
  const auto env = pg_tool_env(connection);

  ProgressTracker tracker{.name_rule = DoubleQuoted{},
                          .output_path = config.output_path,
                          .started = started,
                          .marker = "dumping contents of table"};
  tracker.table_sizes = table_sizes(*cli_tools_, config.selected_items, params, env, cancel);
  for (const auto& [name, size] : tracker.table_sizes) tracker.total_bytes += size;
  tracker.total_objects = static_cast<std::uint32_t>(tracker.table_sizes.size());
  send_progress(progress, progress_start("Starting pg_dump...", tracker.total_objects));

  auto output = run_tool_process(ToolCommand{.program = pg_dump.string(),
                                             .args = args,
                                             .env = env,
                                             .on_line =
                                                 [&](const std::string& line) {
                                                   auto record = process_progress_line(tracker, line);
                                                   send_progress(progress, record);
                                                 },
                                             .cancel = cancel});
  // Comes before the completed result, so a failed pg_dump is raised instead of being reported as
  // a success.
  refuse_failed_tool(output, AppErrorKind::BACKUP_001, "pg_dump failed");
  return completed_tool_job(kBackupCompleted, config.output_path, file_size_or_zero(config.output_path),
                            started, std::move(output), progress);
}

BackupResult PostgresBackupEngine::restore(const RestoreConfig& config, const std::string&,
                                           const ConnectionConfig& connection,
                                           const ProgressCallback& progress, const CancelFlag& cancel) {
  const auto started = std::chrono::steady_clock::now();
  // Anything not recognised as plain goes to pg_restore, including a format that could not be
  // detected; pg_restore works out the archive type itself.
  const bool plain = pg_detect_restore_format(config.input_path) == "plain";
  const auto params = pg_connection_params(connection, config.database);
  const std::string tool = plain ? "psql" : "pg_restore";
  auto program = locate_cli_tool(*cli_tools_, kKind, tool, config.server_major);
  const auto options = config.postgres.value_or(kPgRestoreDefaults);
  const std::string input = absolute_path(config.input_path);
  auto connection_args = pg_connection_args(params);

  std::vector<std::string> args;
  if (plain) {
    // Read from standard input in restricted mode: a file is data, and runs no client-side command.
    args = {"-X", "-v", "ON_ERROR_STOP=1"};
    // The one restore option used with psql. Together with ON_ERROR_STOP, it lets the first
    // failing statement undo the script's work instead of leaving it half applied, unless the
    // script commits by itself.
    if (options.single_transaction) args.emplace_back("--single-transaction");
    // The input is named with -f because --single-transaction works only with -f or -c, and
    // because messages then carry the psql:<stdin>: prefix that name_stdin_as rewrites.
    args.insert(args.end(), {"-f", "-"});
    args.insert(args.end(), connection_args.begin(), connection_args.end());
  } else {
    // --if-exists is valid only along with --clean; it keeps the drops from failing on objects the
    // target does not have.
    if (options.drop_existing) args.insert(args.end(), {"--clean", "--if-exists"});
    if (options.create_database) args.emplace_back("--create");
    if (options.single_transaction) args.emplace_back("--single-transaction");
    if (options.no_owner) args.emplace_back("--no-owner");
    if (options.no_privileges) args.emplace_back("--no-privileges");
    if (options.parallel_jobs) args.push_back(fmt::format("--jobs={}", *options.parallel_jobs));
    args.emplace_back("--verbose");
    args.insert(args.end(), connection_args.begin(), connection_args.end());
    args.push_back(input);
  }
  // Declared outside the call, as the standard input callback reads from it by reference while
  // psql runs.
  std::optional<PsqlRestrictedInput> restricted;
  if (plain) restricted.emplace(input);
  // A plain script has no listing to count, so its total stays 0, which means unknown and leaves
  // objects_total unset.
  const std::uint32_t total = plain ? 0 : archive_object_count(*cli_tools_, input, cancel);
  send_progress(progress, progress_start(kStartingRestore, total));

  const auto input_size = [&] { return file_size_or_zero(config.input_path); };
  std::uint64_t lines = 0;
  auto output = run_tool_process(
      ToolCommand{.program = program.string(),
                  .args = args,
                  .env = pg_tool_env(connection),
                  .stdin_source = restricted ? StdinSource([&](char* buffer, std::size_t capacity) {
                    return restricted->read(buffer, capacity);
                  })
                                             : StdinSource(),
                  .on_line =
                      [&](const std::string& line) {
                        // Each non-empty output line counts as one finished object. This is an
                        // approximation: with a total of 40, the tenth such line reports 10 of 40,
                        // whether or not it completed an entry.
                        if (!line.empty()) ++lines;
                        if (!progress) return;
                        BackupProgress record;
                        record.percent = restore_percent(lines, total);
                        record.current_object = line;
                        record.objects_completed = static_cast<std::uint32_t>(lines);
                        if (total != 0) record.objects_total = total;
                        record.bytes_processed = input_size();
                        record.elapsed_ms = elapsed_ms(started);
                        progress(record);
                      },
                  .cancel = cancel});
  // Done before the failure check, so the error text the user sees names the file and its own line
  // numbers.
  if (plain) output.stderr_text = name_stdin_as(output.stderr_text, input);
  refuse_failed_tool(output, AppErrorKind::BACKUP_002, "Restore failed");
  return completed_tool_job(kRestoreCompleted, config.input_path, input_size(), started, std::move(output),
                            progress);
}

std::optional<ToolCheckResult> PostgresBackupEngine::check_tools(std::optional<std::uint32_t> server_major) {
  ToolCheckResult result{.database_type = kKind, .tool = "pg_dump", .required_tools = required_tools()};
  try {
    auto path = locate_cli_tool(*cli_tools_, kKind, "pg_dump", server_major);
    // Set before the version is probed, so a result can hold a path and still be NotFound if
    // probing throws; status is the field to rely on.
    result.path = utf8_lossy(path.string());
    result.version = probe_tool_version(path, "pg_dump");
    result.status = ToolStatus::Found;
  } catch (const AppError&) {
    result.status = ToolStatus::NotFound;
  }
  return result;
}

std::vector<std::string> PostgresBackupEngine::restore_file_extensions() const {
  return {"dump", "sql", "backup", "tar", "gz"};
}

std::optional<std::string> PostgresBackupEngine::detect_restore_format(const std::string& path) const {
  return pg_detect_restore_format(path);
}

std::vector<std::string> PostgresBackupEngine::required_tools() const {
  return {"pg_dump", "pg_restore", "psql"};
}

BackupCapabilities PostgresBackupEngine::capabilities() const {
  return BackupCapabilities{.requires_cli_tools = true,
                            .supports_parallel = true,
                            .supports_schema_only = true,
                            .supports_data_only = true,
                            .supports_database_listing = true,
                            .supported_formats = {"custom", "plain", "tar", "directory"}};
}

// Has to agree with format_letter: the directory format is the one for which pg_dump creates a
// folder at the output path.
BackupOutputKind PostgresBackupEngine::backup_output_kind(const BackupConfig& config) const {
  const bool directory = config.postgres && config.postgres->format == PgBackupFormat::Directory;
  return directory ? BackupOutputKind::Folder : BackupOutputKind::File;
}

// toc.dat is the table of contents that pg_dump writes into a directory-format dump.
// symlink_status does not follow links, so a link of that name does not count, and an error such
// as a missing folder gives false.
bool PostgresBackupEngine::folder_holds_dump(const BackupConfig&, const std::string& folder) const {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(fs::path(folder) / "toc.dat", error));
}

std::vector<std::string> PostgresBackupEngine::list_databases(const std::string& url,
                                                              const ConnectionConfig&) {
  auto psql = locate_cli_tool(*cli_tools_, kKind, "psql", std::nullopt);
  auto output = run_tool_process(ToolCommand{
      .program = psql.string(),
      .args = {"-t", "-A", "-c", kListQuery, "-d", pg_conninfo_without_password(url, std::nullopt)},
      .env = pg_env_from_url(url)});
  if (output.exit_code != 0)
    throw AppError(AppErrorKind::BACKUP_001, fmt::format("psql failed: {}", output.stderr_text));
  std::vector<std::string> names;
  std::string_view rest(output.stdout_text);
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    // Trimming also removes the carriage return of Windows line ends, and the check below drops
    // blank lines.
    std::string_view line = trim_space(rest.substr(0, newline));
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

void PostgresBackupEngine::create_database(const std::string& url, const std::string& name) {
  auto psql = locate_cli_tool(*cli_tools_, kKind, "psql", std::nullopt);
  const std::string statement = "CREATE DATABASE " + quote_identifier(SqlStyle::Postgres, name);
  // The new database does not exist yet, so the session connects to the maintenance database
  // postgres on the same server.
  const std::string target = pg_conninfo_without_password(url, "postgres");
  // Sent as a lone statement in its own -c, since CREATE DATABASE is refused inside a transaction
  // block.
  auto output = run_tool_process(ToolCommand{
      .program = psql.string(), .args = {"-c", statement, "-d", target}, .env = pg_env_from_url(url)});
  if (output.exit_code != 0) {
    throw backup_database_create_error(name, output.stderr_text);
  }
}

}  // namespace quillmere
