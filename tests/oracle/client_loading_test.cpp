#include <gtest/gtest.h>

#include <fstream>

#include "oracle/oracle_fixture.h"
#include "providers/database/oracle/oracle_client_loading.h"
#include "support/expect_app_error.h"
#include "support/scoped_env.h"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

// Each case has a process of its own: a runtime with a scripted client that has loaded nothing.
struct Loading {
  OracleFakeClient client;
  OracleClientSettings settings(const std::string& dir, std::optional<std::uint32_t> major = 23) const {
    OracleClientSettings s;
    s.client_dir = dir;
    s.client_major = major;
    return s;
  }
  std::string folder(const std::string& name) const {
    return client.dir.write_file(name + "/libclntsh.so", "").parent_path().string();
  }
  void prepare(const OracleClientSettings& s) const { prepare_oracle_client(*client.runtime, s); }
};

TEST(OracleClientLoading, TheRequirementNamesTheLinuxLibraryAndSearchesTheEnvironmentFor23Only) {
  const auto requirement = describe_oracle_client_library(19);
  EXPECT_EQ(requirement.driver_namespace, "oracle-instantclient");
  EXPECT_EQ(requirement.library_files, std::vector<std::string>{"libclntsh.so"});
  EXPECT_EQ(requirement.env_vars,
            (std::vector<std::string>{"ORACLE_HOME", "DYLD_LIBRARY_PATH", "LD_LIBRARY_PATH", "PATH"}));
  EXPECT_EQ(requirement.version, 19u);
  EXPECT_FALSE(requirement.search_environment);
  EXPECT_TRUE(describe_oracle_client_library(23).search_environment);
  EXPECT_EQ(oracle_tns_admin_dir("/data"), fs::path("/data/oracle/network/admin"));
}

TEST(OracleClientLoading, ASecondFolderNamesBothMajorsAndASymlinkIsTheSameClient) {
  Loading loading;
  const std::string first = loading.folder("oracle-instantclient-23");
  loading.prepare(loading.settings(first));
  EXPECT_EQ(loading.client.driver->context_lib_dir(), fs::canonical(first).string());

  const fs::path link = loading.client.dir.path() / "link";
  fs::create_directory_symlink(first, link);
  loading.prepare(loading.settings(link.string()));  // the same canonical folder

  const auto error = expect_app_error(
      [&] { loading.prepare(loading.settings(loading.folder("oracle-instantclient-19"), 19)); },
      AppErrorKind::CONN_014,
      "This session already loaded Oracle Instant Client 23. Restart Quillmere to connect with 19.");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->detail("loaded_client_dir"), fs::canonical(first).string());
  const std::string other = loading.folder("elsewhere");
  expect_app_error([&] { loading.prepare(loading.settings(other)); }, AppErrorKind::CONN_014,
                   "This session already loaded the Oracle Instant Client at " +
                       fs::canonical(first).string() + ". Restart Quillmere to connect with the client at " +
                       fs::canonical(other).string() + ".");
  EXPECT_EQ(loading.client.driver->calls_named("create_context").size(), 1u);
}

TEST(OracleClientLoading, AClientOfAnotherMajorStaysLoadedAndFailsEveryConnectAskingFor19) {
  Loading loading;
  const std::string dir = loading.folder("oracle-instantclient-19");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      loading.prepare(loading.settings(dir, 19));
      ADD_FAILURE() << "no mismatch reported";
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::CONN_001));
      EXPECT_EQ(error.detail("loaded_client_major"), "23");
      EXPECT_EQ(error.detail("requested_client_major"), "19");
      EXPECT_EQ(error.detail("loaded_client_version"), "23.4.0.24.5");
      EXPECT_NE(error.message().find("is version 23"), std::string::npos) << error.message();
    }
  }
  EXPECT_EQ(loading.client.driver->calls_named("create_context").size(), 1u);
  loading.prepare(loading.settings(dir, 23));
}

TEST(OracleClientLoading, FailuresBeforeAndDuringTheLoad) {
  Loading loading;
  expect_app_error(
      [&] { loading.prepare(OracleClientSettings{}); }, AppErrorKind::CONN_001,
      "Oracle Instant Client is not installed - download the driver on the connection form before "
      "connecting");
  const std::string missing = (loading.client.dir.path() / "nothing").string();
  expect_app_error([&] { loading.prepare(loading.settings(missing)); }, AppErrorKind::CONN_001,
                   "Oracle Instant Client directory " + missing +
                       " is unreadable: No such file or directory (os error 2)");

  const std::string with_nul = loading.folder("ic") + std::string("\0/elsewhere", 11);
  expect_app_error([&] { loading.prepare(loading.settings(with_nul)); }, AppErrorKind::CONN_001,
                   "Failed to initialize the Oracle client library at " + with_nul +
                       ": oracle_client_lib_dir cannot contain nul characters");
  EXPECT_TRUE(loading.client.driver->calls_named("create_context").empty());

  const std::string dir = loading.folder("ic");
  loading.client.driver->fail_context(
      "DPI Error: DPI-1072: the Oracle Client library version is unsupported");
  expect_app_error([&] { loading.prepare(loading.settings(dir)); }, AppErrorKind::CONN_001,
                   "Failed to initialize the Oracle client library at " + fs::canonical(dir).string() +
                       ": DPI Error: DPI-1072: the Oracle Client library version is unsupported");
  // Nothing was loaded, so the next connect tries again.
  const std::string load_failure = "DPI Error: DPI-1047: Cannot locate a 64-bit Oracle Client library: \"" +
                                   dir + "/libclntsh.so: file too short\"";
  loading.client.driver->fail_context(load_failure);
  const auto error = expect_app_error(
      [&] { loading.prepare(loading.settings(dir)); }, AppErrorKind::CONN_001,
      "Couldn't load the Oracle Client library (" + load_failure +
          "). On Windows this is often a missing Visual C++ redistributable or a wrong-architecture (32- vs "
          "64-bit) client.");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->detail("oracle_error"), load_failure);
  EXPECT_EQ(loading.client.driver->calls_named("create_context").size(), 2u);
}

TEST(OracleClientLoading, AContextCreatedOutsideTheRecordIsRefused) {
  Loading loading;
  loading.client.driver->mark_context_created();
  const std::string dir = loading.folder("ic");
  const auto error =
      expect_app_error([&] { loading.prepare(loading.settings(dir)); }, AppErrorKind::CONN_014,
                       "Oracle Instant Client was already loaded elsewhere in this process. Restart "
                       "Quillmere to connect with the client at " +
                           fs::canonical(dir).string() + ".");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->detail("requested_client_dir"), fs::canonical(dir).string());
}

TEST(OracleClientLoading, TheLegacySqlnetOraIsWrittenOnlyWhenAllFourConditionsHold) {
  struct Case {
    std::string name;
    bool legacy;
    bool tns_dir;
    std::optional<std::string> tns_admin_env;
    std::string config_in;  // "", "client", "home"
    bool written;
  };
  const std::vector<Case> cases = {
      {"all hold", true, true, std::nullopt, "", true},
      {"blank TNS_ADMIN counts as unset", true, true, std::string(" \t "), "", true},
      {"legacy off", false, true, std::nullopt, "", false},
      {"no TNS base", true, false, std::nullopt, "", false},
      {"TNS_ADMIN set", true, true, std::string("/etc/tns"), "", false},
      {"TNS_ADMIN not UTF-8", true, true, std::string("\xff"), "", false},
      {"config in the client folder", true, true, std::nullopt, "client", false},
      {"config under ORACLE_HOME", true, true, std::nullopt, "home", false},
  };
  for (const auto& c : cases) {
    Loading loading;
    const std::string dir = loading.folder("ic");
    const fs::path home = loading.client.dir.path() / "home";
    if (c.config_in == "client") loading.client.dir.write_file("ic/network/admin/cwallet.sso", "");
    if (c.config_in == "home") loading.client.dir.write_file("home/network/admin/tnsnames.ora", "");
    ScopedEnv oracle_home("ORACLE_HOME", home.string());
    ScopedEnv tns_admin("TNS_ADMIN", c.tns_admin_env);
    OracleClientSettings s = loading.settings(dir);
    s.allow_legacy_auth = c.legacy;
    const fs::path tns = loading.client.dir.path() / "base" / "oracle" / "network" / "admin";
    if (c.tns_dir) s.tns_admin_dir = tns.string();
    loading.prepare(s);
    EXPECT_EQ(fs::exists(tns / "sqlnet.ora"), c.written) << c.name;
    EXPECT_EQ(loading.client.driver->context_config_dir().has_value(), c.written) << c.name;
    if (c.written) {
      std::ifstream in(tns / "sqlnet.ora", std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(content, "SQLNET.ALLOWED_LOGON_VERSION_CLIENT = 8\n") << c.name;
      EXPECT_EQ(content.size(), 40u);
    }
  }
}

TEST(OracleClientLoading, AnUnwritableTnsFolderFailsTheConnectBeforeTheLoadSoALaterOneTriesAgain) {
  Loading loading;
  const std::string dir = loading.folder("ic");
  const fs::path blocker = loading.client.dir.write_file("base", "a file where a folder should be");
  ScopedEnv tns_admin("TNS_ADMIN", std::nullopt);
  ScopedEnv oracle_home("ORACLE_HOME", std::nullopt);
  OracleClientSettings s = loading.settings(dir);
  s.allow_legacy_auth = true;
  s.tns_admin_dir = (blocker / "oracle" / "network" / "admin").string();
  expect_app_error(
      [&] { loading.prepare(s); }, AppErrorKind::CONN_001,
      "Failed to create Oracle TNS admin directory " + *s.tns_admin_dir + ": Not a directory (os error 20)");
  EXPECT_FALSE(loading.client.driver->context_exists());
  s.allow_legacy_auth = false;
  loading.prepare(s);
  EXPECT_TRUE(loading.client.driver->context_exists());
}

TEST(OracleClientLoading, AnExistingSqlnetOraIsKeptOnlyWhenItHoldsExactlyTheFortyBytes) {
  for (const std::string existing : {"SQLNET.ALLOWED_LOGON_VERSION_CLIENT = 8\n",
                                     "SQLNET.ALLOWED_LOGON_VERSION_CLIENT = 8\n\n", "# mine\n"}) {
    Loading loading;
    const std::string dir = loading.folder("ic");
    const fs::path file = loading.client.dir.write_file("base/sqlnet.ora", existing);
    const auto before = fs::last_write_time(file);
    fs::last_write_time(file, before - std::chrono::hours(1));
    ScopedEnv tns_admin("TNS_ADMIN", std::nullopt);
    ScopedEnv oracle_home("ORACLE_HOME", std::nullopt);
    OracleClientSettings s = loading.settings(dir);
    s.allow_legacy_auth = true;
    s.tns_admin_dir = file.parent_path().string();
    loading.prepare(s);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "SQLNET.ALLOWED_LOGON_VERSION_CLIENT = 8\n");
    EXPECT_EQ(fs::last_write_time(file) == before - std::chrono::hours(1), existing.size() == 40) << existing;
  }
}

TEST(OracleClientLoading, ExplanationsOfClientFailures) {
  const std::string protocol_tail =
      " This is decided by the logon-protocol policy on each side and by the account's stored password "
      "verifier - "
      "a server being older does not on its own cause it.";
  struct Case {
    std::string text;
    std::optional<std::string> starts;
    std::optional<std::string> ends;
  };
  const std::vector<Case> cases = {
      {"ORA-28041 and ORA-28040",
       "This Oracle Instant Client version can't authenticate to this server version (a client\u2194server "
       "auth-protocol mismatch)." +
           protocol_tail,
       "a DBA change. (ORA-28041)"},
      {"OCI Error: ORA-28041: x",
       "This Oracle Instant Client version can't authenticate to this server version "
       "(usually a client\u2194server auth-protocol/version mismatch).",
       "(ORA-28041)"},
      {"ORA-12345 then ORA-28040", std::nullopt, "(ORA-12345)"},
      {"DPI-1047: Cannot locate: libaio.so.1: cannot open shared object file",
       "Couldn't load the Oracle Instant Client library: on Linux the Instant Client needs libaio.",
       "libaio on RHEL/Fedora). (DPI-1047)"},
      {"ORA-00942: table or view does not exist", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto explanation = explain_oracle_client_error(c.text);
    if (!c.starts && !c.ends) {
      EXPECT_EQ(explanation, std::nullopt) << c.text;
      continue;
    }
    ASSERT_TRUE(explanation) << c.text;
    if (c.starts) {
      EXPECT_TRUE(explanation->starts_with(*c.starts)) << *explanation;
    }
    if (c.ends) {
      EXPECT_TRUE(explanation->ends_with(*c.ends)) << *explanation;
    }
  }
  EXPECT_EQ(extract_oracle_error_code("ORA- then ORA-1 and DPI-2"), "DPI-2");
  EXPECT_EQ(extract_oracle_error_code("no code"), std::nullopt);
}

TEST(OracleClientLoading, TheMajorReadFromAFolderName) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"/opt/oracle-instantclient-23/lib", 23},
      {"/opt/oracle-instantclient-+19", 19},
      {"/opt/oracle-instantclient-23.4", std::nullopt},
      {"/opt/oracle-instantclient-", std::nullopt},
      {"/opt/oracle-instantclient-+", std::nullopt},
      {"/opt/oracle-instantclient-99999999999", std::nullopt},
      {"/a/oracle-instantclient-x/oracle-instantclient-11", 11},
  };
  for (const auto& [path, major] : cases) EXPECT_EQ(client_major_from_path(path), major) << path;
}

}  // namespace
}  // namespace quillmere::testing
