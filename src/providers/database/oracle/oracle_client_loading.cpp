/*
 * Ties the process to one Oracle client library and turns failures into errors a user can act on.
 * prepare_oracle_client resolves the connection's folder, then under the runtime's mutex either
 * loads the client or compares the folder with the one recorded in loaded_dir. A first load
 * settles the configuration folder before it creates the context, since that folder is an argument
 * of the creation. Driver error texts pass through map_client_init_error, which prefers an
 * explanation to the raw message.
 */
#include "providers/database/oracle/oracle_client_loading.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/error/oracle_errors.h"
#include "support/error/os_error_text.h"
#include "support/text/unicode_trim.h"
#include "support/text/utf8_validate.h"

namespace quillmere {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMajorPrefix = "oracle-instantclient-";

// A variable that is set but empty gives an empty string, not none, so callers can tell the two
// apart.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// symlink_status does not follow links, so a dangling link still counts as an entry. A lookup that
// fails, for instance on a forbidden folder, counts as no entry.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// TNS_ADMIN counts as unset when it is absent or valid UTF-8 that is blank.
bool tns_admin_unset(const std::optional<std::string>& value) {
  if (!value) return true;
  if (utf8_error(*value)) return false;
  return trim_unicode_white_space(*value).empty();
}

// None when the file cannot be opened or a read fails; an empty file gives an empty string.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

// Writes the legacy-authentication sqlnet.ora into `dir` unless it is already exactly that.
void write_legacy_sqlnet(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw oracle_tns_admin_dir_error(dir.string(), os_error_text(ec.value()));
  const fs::path file = dir / "sqlnet.ora";
  // An absent or unreadable file gives none, which never equals the text, so it goes on to the
  // write. A file that already matches is left untouched and need not be writable.
  if (read_file(file) == std::string(kLegacyAuthSqlnetOra)) return;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(kLegacyAuthSqlnetOra.data(), static_cast<std::streamsize>(kLegacyAuthSqlnetOra.size()));
  // Closing flushes the buffer, so a write that fails only at that point, such as on a full disk,
  // is seen by the check below.
  if (out) out.close();
  if (!out) throw oracle_sqlnet_write_error(file.string(), os_error_text(errno));
}

std::optional<std::string> nul_free(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

// The first load in this process: the configuration folder rule, then the context.
void load_client(OracleClientRuntime& runtime, const fs::path& canonical,
                 const OracleClientSettings& settings) {
  const auto oracle_home = env("ORACLE_HOME");
  bool config_found = false;
  if (settings.allow_legacy_auth) {
    // The client's own folder is looked at first and ORACLE_HOME only if that has no
    // configuration. Without legacy authentication neither is searched, as the result would not be
    // used.
    config_found = has_oracle_network_config(canonical);
    if (!config_found && oracle_home) config_found = has_oracle_network_config(*oracle_home);
  }
  const auto tns_admin = env("TNS_ADMIN");
  std::optional<std::string> config_dir;
  // The file is written only when nothing else supplies a configuration: a TNS_ADMIN that is set,
  // or a file found above, leaves config_dir empty.
  if (settings.allow_legacy_auth && settings.tns_admin_dir && tns_admin_unset(tns_admin) && !config_found) {
    write_legacy_sqlnet(*settings.tns_admin_dir);
    config_dir = settings.tns_admin_dir;
  }

  const std::string lib_dir = canonical.string();
  if (config_dir && !nul_free(*config_dir)) config_dir.reset();

  // loaded_dir is still empty here, so an existing context was not recorded by this runtime and
  // its folder is unknown.
  if (runtime.driver->context_exists()) throw oracle_client_loaded_elsewhere_error(lib_dir);
  try {
    runtime.driver->create_context(lib_dir, config_dir);
  } catch (const OracleDriverError& error) {
    throw map_client_init_error(error.what(), lib_dir);
  }
  // Recorded before the version check, because the context exists even if that check throws. A
  // later call for the same folder then takes the already loaded branch instead of creating a
  // second context.
  runtime.loaded_dir = canonical;
  if (auto mismatch = check_loaded_client_major(*runtime.driver, settings.client_major, canonical))
    throw *mismatch;
}

}  // namespace

DriverRequirement describe_oracle_client_library(std::uint32_t major) {
  DriverRequirement requirement;
  requirement.driver_namespace = kOracleClientNamespace;
  requirement.env_vars = {"ORACLE_HOME", "DYLD_LIBRARY_PATH", "LD_LIBRARY_PATH", "PATH"};
  requirement.library_files = {kOracleClientLibraryFile};
  requirement.version = major;
  requirement.clear_quarantine = true;
  requirement.search_environment = major == kDefaultOracleClientMajor;
  return requirement;
}

fs::path oracle_tns_admin_dir(const fs::path& base) { return base / "oracle" / "network" / "admin"; }

bool has_oracle_network_config(const fs::path& dir) {
  const fs::path admin = dir / "network" / "admin";
  for (const char* name : {"sqlnet.ora", "tnsnames.ora", "cwallet.sso"}) {
    if (entry_exists(admin / name)) return true;
  }
  return false;
}

// Components are tried from the root down, and one that does not fit is skipped rather than ending
// the search. "oracle-instantclient-19" and "oracle-instantclient-+19" both give 19, while
// "oracle-instantclient-23ai" is passed over because of its letters.
std::optional<std::uint32_t> client_major_from_path(const fs::path& path) {
  for (const auto& component : path) {
    const std::string name = component.string();
    if (name.size() < kMajorPrefix.size() || !name.starts_with(kMajorPrefix) || utf8_error(name)) continue;
    std::string_view rest = std::string_view(name).substr(kMajorPrefix.size());
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) continue;
    std::uint64_t value = 0;
    bool counts = true;
    for (const char c : rest) {
      // The limit is tested after each digit, so value is at most UINT32_MAX before the next
      // multiplication and the 64-bit sum cannot overflow. 4294967295 is accepted, 4294967296 is
      // not.
      if (c < '0' || c > '9' || (value = value * 10 + static_cast<std::uint64_t>(c - '0')) > UINT32_MAX) {
        counts = false;
        break;
      }
    }
    if (counts) return static_cast<std::uint32_t>(value);
  }
  return std::nullopt;
}

std::optional<std::string> extract_oracle_error_code(std::string_view text) {
  // The prefixes are tried in this order wherever they stand: "DPI-1047: see ORA-12154" gives
  // "ORA-12154".
  for (const std::string_view prefix : {std::string_view("ORA-"), std::string_view("DPI-")}) {
    const std::size_t at = text.find(prefix);
    if (at == std::string_view::npos) continue;
    std::size_t end = at + prefix.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // A prefix with no digit after it is not a code.
    if (end > at + prefix.size()) return std::string(text.substr(at, end - at));
  }
  return std::nullopt;
}

std::optional<std::string> explain_oracle_client_error(std::string_view text) {
  // Gives " (ORA-28040)" for a text with that code, or nothing when no code is found.
  const auto code_suffix = [&] {
    const auto code = extract_oracle_error_code(text);
    return code ? fmt::format(" ({})", *code) : std::string();
  };
  const bool ora28040 = text.find("ORA-28040") != std::string_view::npos;
  // The authentication codes are tested before the load failure, so a text holding both gets this
  // explanation. ORA-28040 wins over ORA-28041 for the opening sentence; the advice after it is
  // the same.
  if (ora28040 || text.find("ORA-28041") != std::string_view::npos) {
    std::string explanation =
        ora28040 ? "This Oracle Instant Client version can't authenticate to this server version (a "
                   "client\u2194server auth-protocol mismatch)."
                 : "This Oracle Instant Client version can't authenticate to this server version (usually a "
                   "client\u2194server auth-protocol/version mismatch).";
    explanation +=
        " This is decided by the logon-protocol policy on each side and by the account's stored password "
        "verifier "
        "- a server being older does not on its own cause it."
        " On the connection form, choose an older Instant Client: 19c for servers 11.2\u201318c, or 11.2 for "
        "10g/11g."
        " Quillmere bundles only the 23ai client, so for those two you install the client from Oracle and "
        "point "
        "this connection at its folder (Oracle publishes no 19c client for Apple Silicon Macs - there 23ai "
        "is the "
        "only one)."
        " Changing it needs a RESTART to take effect (one client per session)."
        " For an older server you can also tick \"Allow legacy Oracle authentication\" on the connection "
        "form - it "
        "is OFF by default, also needs a restart, and it weakens authentication for every Oracle connection "
        "in the "
        "session."
        " If neither helps, the server's auth policy (SQLNET.ALLOWED_LOGON_VERSION_SERVER) or the account's "
        "password verifier may need a DBA change.";
    return explanation + code_suffix();
  }
  if (text.find("DPI-1047") != std::string_view::npos) {
    if (text.find("libaio") != std::string_view::npos) {
      return "Couldn't load the Oracle Instant Client library: on Linux the Instant Client needs libaio. "
             "Install "
             "the system package (libaio1 on older Debian/Ubuntu, libaio1t64 on Ubuntu 24.04+, libaio on "
             "RHEL/Fedora)." +
             code_suffix();
    }
    // No code suffix here, since the whole text, DPI-1047 included, is quoted in the message.
    return fmt::format(
        "Couldn't load the Oracle Client library ({}). On Windows this is often a missing Visual C++ "
        "redistributable or a wrong-architecture (32- vs 64-bit) client.",
        text);
  }
  return std::nullopt;
}

AppError map_client_init_error(std::string_view text, std::string_view dir) {
  if (auto explanation = explain_oracle_client_error(text)) {
    // The explanation replaces the driver's message, so the original is kept as a detail for
    // diagnosis.
    return AppError(AppErrorKind::CONN_001, std::move(*explanation))
        .with_detail("oracle_error", std::string(text));
  }
  return oracle_client_init_error(dir, text);
}

const std::shared_ptr<OracleClientRuntime>& process_oracle_client() {
  // A function-local static is initialised once even when threads race, so all callers get the
  // same runtime and therefore the same mutex.
  static const std::shared_ptr<OracleClientRuntime> runtime = [] {
    auto created = std::make_shared<OracleClientRuntime>();
    created->driver = oracle_client_adapter();
    return created;
  }();
  return runtime;
}

void prepare_oracle_client(OracleClientRuntime& runtime, const OracleClientSettings& settings) {
  if (!settings.client_dir) throw oracle_client_not_installed_error();
  // The system calls would read such a text only up to its NUL and resolve another folder.
  if (!nul_free(*settings.client_dir)) {
    throw map_client_init_error("oracle_client_lib_dir cannot contain nul characters", *settings.client_dir);
  }
  std::error_code ec;
  // Needs an existing folder. Links and ".." are resolved, so two spellings of one folder compare
  // equal below.
  const fs::path canonical = fs::canonical(*settings.client_dir, ec);
  if (ec) throw oracle_client_dir_unreadable_error(*settings.client_dir, os_error_text(ec.value()));

  // Held through the whole load, so two first connections cannot both create a context. If
  // creation throws, loaded_dir stays empty and the next call tries again.
  std::lock_guard lock(runtime.mutex);
  if (!runtime.loaded_dir) {
    load_client(runtime, canonical, settings);
    return;
  }
  const fs::path& loaded = *runtime.loaded_dir;
  if (loaded == canonical) {
    // Checked on every call, as another connection may ask for a different major from the same
    // folder.
    if (auto mismatch = check_loaded_client_major(*runtime.driver, settings.client_major, loaded))
      throw *mismatch;
    return;
  }
  // Both majors come from the folder names, so either may be none when the path does not follow
  // the naming.
  throw oracle_other_client_loaded_error(loaded.string(), canonical.string(), client_major_from_path(loaded),
                                         client_major_from_path(canonical));
}

std::optional<AppError> check_loaded_client_major(const OracleDriver& driver,
                                                  std::optional<std::uint32_t> requested_major,
                                                  const fs::path& dir) {
  if (!requested_major) return std::nullopt;
  OracleClientVersion version;
  try {
    version = driver.client_version();
  } catch (const OracleDriverError&) {
    return std::nullopt;
  }
  // The sign is tested before the cast, which would turn -1 into 4294967295 and report a mismatch;
  // a negative version passes like an unknown one.
  if (version.version < 0 || static_cast<std::uint32_t>(version.version) == *requested_major)
    return std::nullopt;
  return oracle_client_major_mismatch_error(
      *requested_major, dir.string(), version.version,
      fmt::format("{}.{}.{}.{}.{}", version.version, version.release, version.update, version.port_release,
                  version.port_update));
}

}  // namespace quillmere
