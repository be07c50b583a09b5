/*
 * Drives the MongoDB command-line tools: mongodump and mongorestore move the data, while mongosh
 * or mongo lists databases and collection sizes. A backup or restore locates its tool, writes the
 * split-off credentials to a file, builds the arguments, runs the process while turning its output
 * lines into progress, removes the file and then checks for failure. Restoring under another
 * database name relies on restore_connection_url, which stores the renaming in the config that
 * mongorestore_args reads, so it has to run before restore.
 */
#include "providers/backup_restore/clients/mongodb.h"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "domain/backup_restore/url/with_database.h"
#include "providers/backup_restore/utils/backup_errors.h"
#include "providers/backup_restore/utils/cli_manager.h"
#include "providers/backup_restore/utils/mongo_credentials.h"
#include "providers/backup_restore/utils/process_runner.h"
#include "providers/backup_restore/utils/progress.h"
#include "providers/backup_restore/utils/tool_job.h"
#include "support/text/decimal_integer.h"
#include "support/text/trim_space.h"
#include "support/text/utf8_lossy.h"
#include "support/text/utf8_validate.h"

namespace quillmere {
namespace fs = std::filesystem;
namespace {

constexpr const char* kKind = "mongodb";
// How much of an archive is searched for its database name, counted after decompression for gzip;
// a name further in is not found.
constexpr std::size_t kArchiveHead = 8192;
constexpr const char* kListScript = "db.adminCommand('listDatabases').databases.forEach(d => print(d.name))";
// Appended to an expression that yields an array of names. Each collection prints as name, tab and
// size, with 0 for a missing size, which is the shape that collection_sizes splits.
constexpr const char* kSizeScriptBody =
    ".forEach(function(c) { var s = db.getCollection(c).stats(); print(c + '\\t' + (s.size || 0)); })";
struct CollectionSizes {
  std::map<std::string, std::uint64_t> sizes;
  std::uint64_t total = 0;
};

// The shell, or none when neither mongosh nor mongo is installed.
std::optional<fs::path> locate_shell(CliToolManager& tools) {
  // Tried in order of preference; the lookup throws for an absent tool, which here just moves on
  // to the next name.
  for (const char* shell : {"mongosh", "mongo"}) {
    try {
      return locate_cli_tool(tools, kKind, shell, std::nullopt);
    } catch (const AppError&) {
    }
  }
  return std::nullopt;
}

// Hands the text to the child's standard input once, then ends it.
StdinSource payload_source(std::string payload) {
  // Held through a shared pointer so that the closure's const call can advance it and copies of
  // the closure share one read position.
  auto offset = std::make_shared<std::size_t>(0);
  return [payload = std::move(payload), offset](char* buffer, std::size_t capacity) {
    // Ten bytes read through a 4-byte buffer come out as 4, 4 and 2, then 0, which marks the end
    // of the input.
    const std::size_t count = std::min(capacity, payload.size() - *offset);
    std::memcpy(buffer, payload.data() + *offset, count);
    *offset += count;
    return count;
  };
}

ProcessOutput run_shell(const fs::path& shell, const MongoCredentials& credentials, const std::string& script,
                        const CancelFlag& cancel = nullptr) {
  // mongosh_args learns only whether there is a password; the password itself goes through
  // standard input.
  ToolCommand command{.program = shell.string(),
                      .args = mongosh_args(credentials.uri, credentials.password.has_value(), script),
                      .cancel = cancel};
  if (credentials.password) command.stdin_source = payload_source(*credentials.password);
  return run_tool_process(command);
}

template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    // A last line without a newline is visited too, and blank lines are dropped: "a", "", "b"
    // visits a and b. The views point into the text, so a visitor that keeps one has to copy it.
    const auto newline = text.find('\n');
    std::string_view line = trim_space(text.substr(0, newline));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty()) visit(line);
  }
}

std::string size_script(const std::vector<std::string>& selected) {
  // With nothing selected, the server supplies the names.
  if (selected.empty()) return std::string("db.getCollectionNames()") + kSizeScriptBody;
  std::string list;
  for (const auto& item : selected) {
    if (!list.empty()) list += ",";
    // JSON quoting turns each name into a JavaScript string literal, so a quote or backslash in it
    // cannot end the string early. Selecting a and b gives ["a","b"] in front of the script body.
    list += nlohmann::json(item).dump();
  }
  return fmt::format("[{}]{}", list, kSizeScriptBody);
}

// Sizes for weighting the dump's progress; empty whenever the shell is missing or fails. A cancel
// ends the shell too (a server that does not answer would otherwise hold the job here).
CollectionSizes collection_sizes(CliToolManager& tools, const std::string& url,
                                 const std::vector<std::string>& selected, const CancelFlag& cancel) {
  CollectionSizes result;
  auto shell = locate_shell(tools);
  if (!shell) return result;
  try {
    const auto credentials = split_mongo_credentials(url);
    // The shell cannot be given the key's passphrase, so the sizes are given up before it is
    // started.
    if (credentials.tls_key_password) return result;
    const auto output = run_shell(*shell, credentials, size_script(selected), cancel);
    if (output.exit_code != 0) return result;
    for_each_line(output.stdout_text, [&](std::string_view line) {
      const auto tab = line.find('\t');
      // Lines without a tab or with an unreadable number, such as notices from the shell, are
      // passed over while the others still count.
      if (tab == std::string_view::npos) return;
      const auto size = parse_decimal_u64(trim_space(line.substr(tab + 1)));
      if (!size) return;
      result.sizes[std::string(trim_space(line.substr(0, tab)))] = *size;
      result.total += *size;
    });
  } catch (const AppError&) {
    // The dump can run without sizes, so the error ends here instead of failing the backup.
    return {};
  }
  return result;
}

// After "://" and the user information: the URL's database, percent-decoded as the tools decode it.
std::optional<std::string> url_source_database(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(url).substr(scheme_end + 3);
  // The query goes first, so that an @ or / inside an option value is not taken for a separator:
  // u@h/sales?tls=true becomes u@h/sales, then h/sales, and the slash search at the end yields
  // sales.
  rest = rest.substr(0, rest.find('?'));
  // Cut at the last @, so one inside the user information does not end it too soon.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  const auto semicolon = rest.find(';');
  // Options may also follow the host after semicolons, as in h;tls=true;Database=sales. This form
  // is chosen only when no slash comes before the first semicolon; otherwise the semicolon is part
  // of the path.
  if (semicolon != std::string_view::npos && rest.substr(0, semicolon).find('/') == std::string_view::npos) {
    std::string_view params = rest.substr(semicolon + 1);
    while (!params.empty()) {
      const auto next = params.find(';');
      std::string_view pair = params.substr(0, next);
      params.remove_prefix(next == std::string_view::npos ? params.size() : next + 1);
      const auto equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      std::string key(pair.substr(0, equals));
      for (auto& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      // Keys were lowered above, so Database matches as well. The first match decides, and an
      // empty value counts as no database.
      if (key != "database") continue;
      if (equals + 1 == pair.size()) return std::nullopt;
      return percent_decode_component(pair.substr(equals + 1));
    }
    return std::nullopt;
  }
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash + 1 == rest.size()) return std::nullopt;
  return percent_decode_component(rest.substr(slash + 1));
}

std::uint32_t read_u32_le(const unsigned char* bytes) {
  // Each byte is widened before the shift, since the top byte shifted by 24 could overflow an int.
  // The bytes 5, 1, 0, 0 give 5 + 256 = 261. The caller has to make sure that four bytes are
  // readable.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::optional<std::string> read_archive_head(const fs::path& path) {
  std::string head(kArchiveHead, '\0');
  // Read through zlib so that the head holds decompressed bytes, the same layout as in a plain
  // archive.
  if (is_gzip_file(path)) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    const int count = gzread(file, head.data(), static_cast<unsigned>(head.size()));
    gzclose(file);
    if (count < 0) return std::nullopt;
    head.resize(static_cast<std::size_t>(count));
    return head;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer sets the stream's eof and fail bits but not bad, so its head is
  // kept and cut to the bytes that were read.
  if (file.bad()) return std::nullopt;
  head.resize(static_cast<std::size_t>(file.gcount()));
  return head;
}

float restore_line_percent(std::uint64_t n) { return n == 0 ? 0.0F : count_curve(n); }

}  // namespace

// Finds the name by a search instead of a full parse: four leading bytes, a first BSON document,
// then the first string field called db after it. Lengths taken from the file are checked against
// the head before use, so a cut-off or unrelated file gives none instead of a read past the end.
std::optional<std::string> archive_source_database(const fs::path& path) {
  const auto head = read_archive_head(path);
  // The first length sits in bytes 4 to 7, so a shorter head is turned away before it is read.
  if (!head || head->size() < 9) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(head->data());
  // Kept in 64 bits so that adding 4 cannot wrap: a stored 0xFFFFFFFF still compares as larger
  // than the head.
  const std::uint64_t first_length = read_u32_le(bytes + 4);
  // A BSON string element: type byte 2, then the field name db with its NUL. The literal is split
  // because the d and b would otherwise be read as part of the hex escape, and the explicit size 4
  // keeps the NUL.
  static constexpr std::string_view kDbElement(
      "\x02"
      "db\0",
      4);
  // A BSON length counts its own four bytes, so a first document of 100 bytes ends at 104, where
  // the search starts; a db field inside that document is not matched.
  if (first_length + 4 > head->size()) return std::nullopt;
  const auto found = std::string_view(*head).find(kDbElement, first_length + 4);
  if (found == std::string_view::npos || found + 8 > head->size()) return std::nullopt;
  // This length counts the closing NUL: a stored 6 means a name of five characters, starting at
  // found + 8. Zero is refused first, because length - 1 would wrap.
  const std::uint64_t length = read_u32_le(bytes + found + 4);
  if (length == 0 || found + 8 + length - 1 > head->size()) return std::nullopt;
  std::string name = head->substr(found + 8, length - 1);
  // The four bytes can also match by chance inside other data, so text that is not valid UTF-8 is
  // rejected.
  if (name.empty() || utf8_error(name)) return std::nullopt;
  return name;
}

bool is_gzip_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::array<unsigned char, 2> magic{};
  // A file that cannot be opened or is shorter than two bytes counts as not compressed.
  if (!file.read(reinterpret_cast<char*>(magic.data()), 2)) return false;
  return magic[0] == 0x1F && magic[1] == 0x8B;
}

bool dir_contains_gz(const fs::path& dir) {
  std::error_code error;
  // One .gz at any depth is enough, as --gzip applies to the whole folder. The error_code
  // overloads make an unreadable folder end the walk instead of throwing.
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".gz") return true;
  }
  return false;
}

std::uint64_t path_size(const fs::path& path) {
  std::error_code error;
  // Looks at the link itself, so a path that is a symlink counts as 0; links inside a folder are
  // left out below as well.
  const auto status = fs::symlink_status(path, error);
  if (error) return 0;
  if (fs::is_regular_file(status)) return file_size_or_zero(path);
  if (!fs::is_directory(status)) return 0;
  std::uint64_t total = 0;
  // An error while moving to the next entry ends the walk, and the total gathered so far is
  // returned.
  for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && !it->is_symlink(error)) total += file_size_or_zero(it->path());
  }
  return total;
}

std::vector<std::string> mongodump_args(const BackupConfig& config, const std::string& uri,
                                        const std::optional<std::string>& credentials_path) {
  const auto options = config.mongodb.value_or(MongodbBackupOptions{});
  std::vector<std::string> args;
  // The password and the key passphrase reach the tool through this file; with no file there is no
  // --config.
  if (credentials_path) args.insert(args.end(), {"--config", *credentials_path});
  args.insert(args.end(), {"--uri", uri});
  if (options.format == MongodbBackupFormat::Directory) {
    args.insert(args.end(), {"--out", config.output_path});
  } else {
    // Joined with = because the value of --archive is optional: given as a separate argument, the
    // path would not belong to it and the dump would go to standard output.
    args.push_back("--archive=" + config.output_path);
  }
  if (options.include_oplog) args.emplace_back("--oplog");
  if (options.read_preference) args.insert(args.end(), {"--readPreference", *options.read_preference});
  if (options.query_filter && !options.query_filter->empty())
    args.insert(args.end(), {"--query", *options.query_filter});
  if (options.parallel_collections)
    args.push_back(fmt::format("--numParallelCollections={}", *options.parallel_collections));
  if (config.compression == BackupCompression::Gzip) args.emplace_back("--gzip");
  for (const auto& item : config.selected_items) args.insert(args.end(), {"--collection", item});
  return args;
}

std::vector<std::string> mongorestore_args(const RestoreConfig& config, const std::string& uri,
                                           const std::optional<std::string>& credentials_path) {
  const auto options = config.mongodb.value_or(MongoRestoreOptions{});
  std::vector<std::string> args;
  if (credentials_path) args.insert(args.end(), {"--config", *credentials_path});
  args.insert(args.end(), {"--uri", uri});
  std::error_code error;
  // The input decides the form: a regular file is read as an archive, anything else goes to --dir.
  // Compression is told from the first bytes of a file but from the file names in a folder, so it
  // does not depend on the settings of the backup.
  if (fs::is_regular_file(config.input_path, error)) {
    args.push_back("--archive=" + config.input_path);
    if (is_gzip_file(config.input_path)) args.emplace_back("--gzip");
  } else {
    args.insert(args.end(), {"--dir", config.input_path});
    if (dir_contains_gz(config.input_path)) args.emplace_back("--gzip");
  }
  if (options.drop_collections) args.emplace_back("--drop");
  if (options.bypass_validation) args.emplace_back("--bypassDocumentValidation");
  // The pair is passed only when both halves are set, since a source pattern means nothing without
  // its target; restore_connection_url sets them together.
  if (options.ns_from && options.ns_to)
    args.insert(args.end(), {"--nsFrom", *options.ns_from, "--nsTo", *options.ns_to});
  return args;
}

BackupResult MongoBackupEngine::backup(const BackupConfig& config, const std::string& url,
                                       const ConnectionConfig&, const ProgressCallback& progress,
                                       const CancelFlag& cancel) {
  const auto started = std::chrono::steady_clock::now();
  const auto mongodump = locate_cli_tool(*cli_tools_, kKind, "mongodump", std::nullopt);
  const auto credentials = split_mongo_credentials(url);
  auto credentials_file = write_mongo_credentials_file(credentials.password, credentials.tls_key_password);
  if (is_selected_scope(config.scope) && config.selected_items.empty()) throw no_selection_error();
  const auto args = mongodump_args(config, credentials.uri, credentials_file.path());

  // Asked before the dump starts, because the tracker takes its weights and totals up front. An
  // empty answer leaves both totals at 0.
  const auto sizes = collection_sizes(*cli_tools_, url, config.selected_items, cancel);
  ProgressTracker tracker{.name_rule = AfterPrefix{"done dumping "},
                          .output_path = config.output_path,
                          .started = started,
                          .marker = "done dumping",
                          .table_sizes = sizes.sizes,
                          .total_bytes = sizes.total};
  tracker.total_objects = static_cast<std::uint32_t>(sizes.sizes.size());
  tracker.output_is_dir = config.mongodb && config.mongodb->format == MongodbBackupFormat::Directory;
  send_progress(progress, progress_start("Starting mongodump...", tracker.total_objects));

  auto output = run_tool_process(ToolCommand{.program = mongodump.string(),
                                             .args = args,
                                             .on_line =
                                                 [&](const std::string& line) {
                                                   auto record = process_progress_line(tracker, line);
                                                   send_progress(progress, record);
                                                 },
                                             .cancel = cancel});
  // Removed before the exit status is judged, so the file is gone even when refuse_failed_tool
  // throws.
  credentials_file.remove();
  refuse_failed_tool(output, AppErrorKind::BACKUP_001, "mongodump failed");
  return completed_tool_job(kBackupCompleted, config.output_path, path_size(config.output_path), started,
                            std::move(output), progress);
}

BackupResult MongoBackupEngine::restore(const RestoreConfig& config, const std::string& url,
                                        const ConnectionConfig&, const ProgressCallback& progress,
                                        const CancelFlag& cancel) {
  const auto started = std::chrono::steady_clock::now();
  const auto mongorestore = locate_cli_tool(*cli_tools_, kKind, "mongorestore", std::nullopt);
  const auto credentials = split_mongo_credentials(url);
  auto credentials_file = write_mongo_credentials_file(credentials.password, credentials.tls_key_password);
  const auto args = mongorestore_args(config, credentials.uri, credentials_file.path());
  send_progress(progress, progress_start("Starting mongorestore..."));

  std::atomic<std::uint64_t> finished{0};
  auto output = run_tool_process(ToolCommand{.program = mongorestore.string(),
                                             .args = args,
                                             .on_line =
                                                 [&](const std::string& line) {
                                                   // Only a collection's closing line moves the count,
                                                   // but every line is reported as the current object.
                                                   // No total is known here, so the percentage is a
                                                   // curve over the count.
                                                   if (line.find("finished restoring") != std::string::npos)
                                                     ++finished;
                                                   if (!progress) return;
                                                   BackupProgress record;
                                                   const auto n = finished.load();
                                                   record.percent = restore_line_percent(n);
                                                   record.current_object = line;
                                                   record.objects_completed = static_cast<std::uint32_t>(n);
                                                   record.bytes_processed = path_size(config.input_path);
                                                   record.elapsed_ms = elapsed_ms(started);
                                                   progress(record);
                                                 },
                                             .cancel = cancel});
  // As in backup, this comes before the check that may throw.
  credentials_file.remove();
  refuse_failed_tool(output, AppErrorKind::BACKUP_002, "mongorestore failed");
  BackupResult result = completed_tool_job(kRestoreCompleted, config.input_path, path_size(config.input_path),
                                           started, std::move(output), progress);
  // Reached only by a restore that succeeded, as a failed one has thrown above.
  result.warning = kRestoreNotTransactional;
  return result;
}

std::optional<ToolCheckResult> MongoBackupEngine::check_tools(std::optional<std::uint32_t>) {
  ToolCheckResult result{.database_type = kKind, .tool = "mongodump", .required_tools = required_tools()};
  // Only mongodump is looked up, while required_tools names both programs. Found is set last, so
  // an AppError from the lookup or from the version probe ends as NotFound.
  try {
    const auto path = locate_cli_tool(*cli_tools_, kKind, "mongodump", std::nullopt);
    result.path = utf8_lossy(path.string());
    result.version = probe_tool_version(path, "mongodump");
    result.status = ToolStatus::Found;
  } catch (const AppError&) {
    result.status = ToolStatus::NotFound;
  }
  return result;
}

std::vector<std::string> MongoBackupEngine::restore_file_extensions() const {
  return {"archive", "gz", "bson"};
}

std::optional<std::string> MongoBackupEngine::detect_restore_format(const std::string& path) const {
  std::error_code error;
  // Checked first, so a folder whose name ends in .bson is still a directory. File contents are
  // not read: whatever is neither a folder nor named .bson is called an archive.
  if (fs::is_directory(path, error)) return "directory";
  if (fs::path(path).extension() == ".bson") return "bson";
  return "archive";
}

std::vector<std::string> MongoBackupEngine::required_tools() const { return {"mongodump", "mongorestore"}; }

BackupOutputKind MongoBackupEngine::backup_output_kind(const BackupConfig& config) const {
  const bool directory = config.mongodb && config.mongodb->format == MongodbBackupFormat::Directory;
  return directory ? BackupOutputKind::Folder : BackupOutputKind::File;
}

namespace {

bool is_collection_file(const fs::path& name) {
  std::string text = name.string();
  // Taken off first, so users.metadata.json.gz is judged as users.metadata.json and users.bson.gz
  // as users.bson.
  if (text.ends_with(".gz")) text.resize(text.size() - 3);
  return text.ends_with(".bson") || text.ends_with(".json");
}

}  // namespace

// Accepts a folder laid out like mongodump's directory output: one subfolder per database with
// collection files in it. A single unexpected entry gives false, so a folder with other content
// does not pass for a dump.
bool MongoBackupEngine::folder_holds_dump(const BackupConfig&, const std::string& folder) const {
  bool any_file = false;
  std::error_code error;
  for (fs::directory_iterator top(folder, error), end; !error && top != end; top.increment(error)) {
    // Links are not followed, so a symlink is neither a regular file nor a directory here and is
    // refused on both levels.
    const fs::file_status status = top->symlink_status(error);
    const fs::path name = top->path().filename();
    // These two may lie beside the database folders but do not set any_file, so a folder with
    // nothing else in it is not a dump.
    if (fs::is_regular_file(status) && (name == "oplog.bson" || name == "prelude.json")) continue;
    if (!fs::is_directory(status)) return false;
    for (fs::directory_iterator entry(top->path(), error); !error && entry != end; entry.increment(error)) {
      if (!fs::is_regular_file(entry->symlink_status(error)) || !is_collection_file(entry->path().filename()))
        return false;
      // Stays false for an empty folder and for one whose database folders are all empty.
      any_file = true;
    }
  }
  return !error && any_file;
}

BackupCapabilities MongoBackupEngine::capabilities() const {
  return BackupCapabilities{.requires_cli_tools = true,
                            .supports_parallel = true,
                            .supports_schema_only = false,
                            .supports_data_only = false,
                            .supports_database_listing = true,
                            .supported_formats = {"archive", "directory"}};
}

std::vector<std::string> MongoBackupEngine::list_databases(const std::string& url, const ConnectionConfig&) {
  const auto shell = locate_shell(*cli_tools_);
  // Unlike collection_sizes, which does without a shell, listing has no other source, so a missing
  // shell, a key passphrase and a failed script each throw.
  if (!shell) {
    throw AppError(AppErrorKind::BACKUP_003,
                   "mongosh or mongo shell not found. Install mongosh to list databases.");
  }
  const auto credentials = split_mongo_credentials(url);
  if (credentials.tls_key_password) {
    throw AppError(AppErrorKind::RES_003,
                   "Cannot list databases: mongosh cannot supply the encrypted TLS client-key passphrase.");
  }
  const auto output = run_shell(*shell, credentials, kListScript);
  if (output.exit_code != 0) {
    throw AppError(AppErrorKind::BACKUP_001, fmt::format("mongosh failed: {}", output.stderr_text));
  }
  std::vector<std::string> names;
  // The script prints one name per line. The names are copied, as the views point into the output,
  // which ends with this call.
  for_each_line(output.stdout_text, [&](std::string_view line) { names.emplace_back(line); });
  return names;
}

// Besides returning the URL for the restore, this writes the renaming into the caller's config.
std::string MongoBackupEngine::restore_connection_url(RestoreConfig& config, const std::string& url) {
  if (config.database) {
    // The URL's own database wins; the archive is opened only when the URL names none.
    auto source = url_source_database(url);
    if (!source) source = archive_source_database(config.input_path);
    // Equal names need no renaming. With no known source the options stay as they are, and
    // mongorestore goes by the names in the dump.
    if (source && *source != *config.database) {
      // Options the caller has already set are kept; a new set is created only when there is none.
      auto& options = config.mongodb ? *config.mongodb : config.mongodb.emplace();
      // Restoring sales as sales_copy maps sales.* to sales_copy.*, so each collection keeps its
      // name under the new database.
      options.ns_from = *source + ".*";
      options.ns_to = *config.database + ".*";
    }
  }
  return with_database(url, "");
}

}  // namespace quillmere
