#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "domain/database/driver_requirement.h"
#include "providers/database/oracle/driver.h"
#include "support/error/app_error.h"

namespace quillmere {

// The client library's main file on this platform.
inline constexpr char kOracleClientLibraryFile[] = "libclntsh.so";
inline constexpr char kOracleClientNamespace[] = "oracle-instantclient";
// The majors the program knows, in table order, and the default.
inline constexpr std::uint32_t kOracleClientMajors[] = {19, 11, 23};
inline constexpr std::uint32_t kDefaultOracleClientMajor = 23;
// What the legacy-authentication sqlnet.ora holds, exactly.
inline constexpr std::string_view kLegacyAuthSqlnetOra = "SQLNET.ALLOWED_LOGON_VERSION_CLIENT = 8\n";

// The Instant Client of `major` as the driver lookup, the driver commands and the backup engine
// see it. Checks nothing; the environment is searched for major 23 only.
DriverRequirement describe_oracle_client_library(std::uint32_t major);

// base/oracle/network/admin.
std::filesystem::path oracle_tns_admin_dir(const std::filesystem::path& base);
// Whether dir/network/admin holds a sqlnet.ora, tnsnames.ora or cwallet.sso (of any kind).
bool has_oracle_network_config(const std::filesystem::path& dir);
// The major of the first path component named oracle-instantclient-<number> ("+" allowed, at
// most 32 bits).
std::optional<std::uint32_t> client_major_from_path(const std::filesystem::path& path);

// The first "ORA-<digits>" code in the text, else the first "DPI-<digits>" code.
std::optional<std::string> extract_oracle_error_code(std::string_view text);
// What to do about a typical client-library failure (an authentication-protocol mismatch, a
// library that does not load), or none.
std::optional<std::string> explain_oracle_client_error(std::string_view text);
// The CONN_001 for a failed context creation: the explanation with "oracle_error", else
// "Failed to initialize the Oracle client library at {dir}: {text}".
AppError map_client_init_error(std::string_view text, std::string_view dir);

// The process's client: the adapter and the record of the directory loaded from, which is never
// cleared. All of prepare_oracle_client runs under `mutex`.
struct OracleClientRuntime {
  std::shared_ptr<OracleDriver> driver;
  std::mutex mutex;
  std::optional<std::filesystem::path> loaded_dir;  // canonical; guarded by mutex
};

// The program's one runtime, on this build's adapter.
const std::shared_ptr<OracleClientRuntime>& process_oracle_client();

// The client fields of a connection.
struct OracleClientSettings {
  std::optional<std::string> client_dir;
  std::optional<std::string> tns_admin_dir;
  std::optional<std::uint32_t> client_major;
  bool allow_legacy_auth = false;
};

// Makes sure the connection's client is the one loaded in this process, loading it (once per
// process) when none is, and writing the legacy-authentication sqlnet.ora when asked and no other
// configuration applies. Throws the AppError that ends the connect (CONN_001, CONN_014). Reads
// ORACLE_HOME and TNS_ADMIN on the first load only.
void prepare_oracle_client(OracleClientRuntime& runtime, const OracleClientSettings& settings);

// None, or the CONN_001 for a loaded client whose major is not the requested one. A client that
// cannot tell its version passes.
std::optional<AppError> check_loaded_client_major(const OracleDriver& driver,
                                                  std::optional<std::uint32_t> requested_major,
                                                  const std::filesystem::path& dir);

}  // namespace quillmere
