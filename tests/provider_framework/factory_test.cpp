/*
 * Follows create_provider from a request to a connected provider: the registry looks up the kind,
 * the driver library is checked for kinds that need one, the constructor receives the directory
 * found, and connect runs last. A FakeProviderScript shared by the test and the registration
 * records calls and counts live providers, so no database is needed. Each stage fails with its own
 * error: SCHEMA_011 for a kind with no provider, DRIVER_001 for a missing library, and the
 * provider's own error for a failed connect.
 */
#include "providers/database/factory.h"

#include <gtest/gtest.h>

#include "domain/database/driver_requirement.h"
#include "support/expect_app_error.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using testing::expect_app_error;
using testing::FakeProvider;
using testing::FakeProviderScript;

TEST(ProviderFactory, KindsWithoutAProviderAreRefused) {
  const DatabaseType kinds[] = {DatabaseType::Cassandra, DatabaseType::Elasticsearch, DatabaseType::Neo4j,
                                DatabaseType::Dynamodb, DatabaseType::Influxdb};
  for (DatabaseType kind : kinds) {
    EXPECT_FALSE(is_provider_supported(kind));
    // Built afresh on each pass because the lambda below moves it away.
    ProviderRequest request;
    request.database_type = kind;
    request.connection_string = "x://h";
    expect_app_error([&] { create_provider(std::move(request)); }, AppErrorKind::SCHEMA_011,
                     "Database type '" + std::string(database_type_name(kind)) + "' is not yet supported");
  }
}

TEST(ProviderFactory, UnregisteredKindIsRefusedAndNothingIsBuilt) {
  auto script = std::make_shared<FakeProviderScript>();
  const ProviderRegistry registry({testing::fake_provider_registration(DatabaseType::Sqlite, script)});
  ProviderRequest request;
  request.database_type = DatabaseType::Redis;
  expect_app_error([&] { create_provider(registry, std::move(request)); }, AppErrorKind::SCHEMA_011,
                   "Database type 'redis' is not yet supported");
  // The script belongs to the Sqlite registration, so a call recorded here would mean that the
  // Redis request had reached the wrong provider.
  EXPECT_TRUE(script->calls_snapshot().empty());
  EXPECT_EQ(script->live_providers, 0);
}

TEST(ProviderFactory, ConnectsWithTheGivenOrDefaultSettings) {
  auto script = std::make_shared<FakeProviderScript>();
  const ProviderRegistry registry({testing::fake_provider_registration(DatabaseType::Sqlite, script)});

  ProviderRequest request;
  request.database_type = DatabaseType::Sqlite;
  request.connection_string = "sqlite:///tmp/a.db";
  // Passed without std::move, because the same request is used again below with custom settings.
  auto provider = create_provider(registry, request);
  EXPECT_TRUE(provider->lock()->is_connected());
  EXPECT_EQ(provider->lock()->config(), default_provider_connection_config());

  ProviderConnectionConfig custom;
  custom.max_connections = 3;
  request.config = custom;
  // The provider and its lock are temporaries that last until the end of this statement, so
  // config() must be read within it and not kept as a reference.
  EXPECT_EQ(create_provider(registry, request)->lock()->config().max_connections, 3U);
  // The recorded call holds the connection string but not the settings, which is why the two
  // entries are equal.
  EXPECT_EQ(script->calls_snapshot(),
            (std::vector<std::string>{"connect sqlite:///tmp/a.db", "connect sqlite:///tmp/a.db"}));
}

TEST(ProviderFactory, ConnectFailureIsTheProvidersErrorAndLeavesNoProvider) {
  auto script = std::make_shared<FakeProviderScript>();
  script->connect_error = AppError(AppErrorKind::CONN_003, "password authentication failed");
  const ProviderRegistry registry({testing::fake_provider_registration(DatabaseType::Mysql, script)});
  ProviderRequest request;
  request.database_type = DatabaseType::Mysql;
  expect_app_error([&] { create_provider(registry, std::move(request)); }, AppErrorKind::CONN_003,
                   "password authentication failed");
  // The provider has to exist before its connect can fail, so a count of zero shows that it was
  // destroyed while the error travelled out.
  EXPECT_EQ(script->live_providers, 0);
}

// A provider that needs a native library, like the Oracle one.
class LibraryProvider : public FakeProvider {
 public:
  using FakeProvider::FakeProvider;
  std::optional<DriverRequirement> client_library_location() const override { return describe(23); }
  // Static, so the registration can describe a major without building a provider. The last field
  // is true for 23 and false for 19, which makes the two descriptions differ in more than the
  // number. No environment variables are listed, so the settings of the machine running the tests
  // cannot supply a directory.
  static DriverRequirement describe(std::uint32_t major) {
    return DriverRequirement{"oracle-instantclient", {}, {"libclntsh.so"}, major, true, major == 23};
  }
};

class FactoryDriverCheck : public ::testing::Test {
 protected:
  // The build callback captures this in order to write built_with_dir, so the registry must not be
  // used after the fixture is gone. The majors 19, 11 and 23 are registered; 12 is not, and the
  // unknown-major test depends on that.
  FactoryDriverCheck()
      : script(std::make_shared<FakeProviderScript>()),
        registry({ProviderRegistration{DatabaseType::Oracle,
                                       [this](ProviderBuild build) -> std::unique_ptr<DatabaseProvider> {
                                         built_with_dir = build.driver_dir;
                                         return std::make_unique<LibraryProvider>(script,
                                                                                  ProviderEngine::Oracle);
                                       },
                                       &LibraryProvider::describe,
                                       {19, 11, 23}}}) {}

  ProviderRequest oracle_request() {
    ProviderRequest request;
    // Keeps the managed search inside the temporary root. The client directory and major stay
    // unset until a test fills them in.
    request.driver_root = root.path().string();
    request.database_type = DatabaseType::Oracle;
    request.connection_string = "oracle://h/svc";
    return request;
  }

  testing::TempDir root;
  testing::TempDir user;
  std::shared_ptr<FakeProviderScript> script;
  // Stays nullopt when nothing was built, and also when a provider was built without a directory,
  // so a test expecting nullopt must show separately that a provider exists.
  std::optional<std::string> built_with_dir;
  ProviderRegistry registry;
};

TEST_F(FactoryDriverCheck, UserDirectoryWithoutTheLibraryStopsBeforeConnecting) {
  root.write_file("tools/oracle-instantclient-23/libclntsh.so", "");
  ProviderRequest request = oracle_request();
  request.oracle_client_dir = user.path().string();
  expect_app_error([&] { create_provider(registry, request); }, AppErrorKind::DRIVER_001,
                   "No oracle-instantclient driver library (libclntsh.so) was found in " +
                       user.path().string() +
                       " (or its `lib` subdirectory). Point this connection at the directory "
                       "holding that library.");
  // rfind with position 0 can match only at the start of the string, so it returns 0 just for
  // calls that begin with "connect". Other recorded calls are tolerated.
  for (const std::string& call : script->calls_snapshot()) EXPECT_NE(call.rfind("connect", 0), 0U);
}

TEST_F(FactoryDriverCheck, FoundDirectoryReachesTheConstructor) {
  user.write_file("lib/libclntsh.so", "");
  ProviderRequest request = oracle_request();
  request.oracle_client_dir = user.path().string();
  EXPECT_TRUE(create_provider(registry, request)->lock()->is_connected());
  // The constructor gets the lib subdirectory where the file was found, not the directory named in
  // the request.
  EXPECT_EQ(built_with_dir, (user.path() / "lib").string());
}

TEST_F(FactoryDriverCheck, UnknownMajorHasNoRequirementAndStillConnects) {
  ProviderRequest request = oracle_request();
  request.oracle_client_major = 12;
  request.oracle_client_dir = user.path().string();  // would fail the check if it ran
  EXPECT_EQ(driver_requirement_for_version(registry, DatabaseType::Oracle, 12), std::nullopt);
  EXPECT_TRUE(create_provider(registry, request)->lock()->is_connected());
  // The connected provider above proves that the callback ran, so nullopt here means it was handed
  // no directory.
  EXPECT_EQ(built_with_dir, std::nullopt);
}

TEST_F(FactoryDriverCheck, RequirementLookups) {
  // Without a version the answer is major 23, although 23 stands last in the registered list.
  EXPECT_EQ(driver_requirement_for_type(registry, DatabaseType::Oracle), LibraryProvider::describe(23));
  EXPECT_EQ(driver_requirement_for_version(registry, DatabaseType::Oracle, 19),
            LibraryProvider::describe(19));
  // A kind absent from the registry gives nullopt here, whereas create_provider raises an error
  // for it.
  EXPECT_EQ(driver_requirement_for_type(registry, DatabaseType::Neo4j), std::nullopt);
  EXPECT_EQ(driver_requirement_for_version(registry, DatabaseType::Neo4j, 19), std::nullopt);
}

}  // namespace
}  // namespace quillmere
