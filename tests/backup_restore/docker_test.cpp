#include "providers/backup_restore/utils/docker.h"

#include <gtest/gtest.h>

#include <fstream>

#include "backup_restore/docker_stub.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using testing::DockerStub;
using testing::expect_app_error;
using Names = std::vector<std::string>;

TEST(DockerListing, NamesThePublishersOfAPort) {
  struct Case {
    const char* listing;
    std::uint16_t port;
    Names names;
  };
  const Case cases[] = {
      {"sql\t0.0.0.0:1433->1433/tcp\n", 1433, {"sql"}},
      // The needle holds the colon and the arrow: 11433 and a container port 1433 do not match.
      {"other\t0.0.0.0:11433->1433/tcp\n", 1433, {}},
      {"other\t0.0.0.0:1434->11433/tcp\n", 1433, {}},
      // One container listed for IPv4 and IPv6 counts once; two containers both count.
      {"sql\t0.0.0.0:1433->1433/tcp, :::1433->1433/tcp\nsql\t[::]:1433->1433/tcp\n", 1433, {"sql"}},
      {"a\t127.0.0.1:1433->1433/tcp\r\nb\t10.0.0.2:1433->1433/tcp\r\n", 1433, {"a", "b"}},
      // Lines without published ports or without a tab are skipped.
      {"idle\t\nnotab 0.0.0.0:1433->1433/tcp\n  padded \t0.0.0.0:26257->26257/tcp", 26257, {"padded"}},
  };
  for (const auto& c : cases) EXPECT_EQ(containers_publishing(c.listing, c.port), c.names) << c.listing;
}

TEST(DockerListing, LocalHostsAreTheLoopbackNamesAsWritten) {
  for (const char* host : {"", "localhost", "127.0.0.1", "0.0.0.0", "::1"})
    EXPECT_TRUE(is_local_host(host)) << host;
  for (const char* host : {"LOCALHOST", "127.0.0.2", "db.example", "[::1]", " localhost"}) {
    EXPECT_FALSE(is_local_host(host)) << host;
  }
}

TEST(DockerContainer, ATypedNameNeedsTheCopyFlagAndDockersRule) {
  DockerStub docker;
  docker.set_ps("found\t0.0.0.0:1433->1433/tcp\n");
  const auto find = [](std::optional<std::string> name, bool copy, std::string host, bool local) {
    return docker_container_for_port(name, copy, host, 1433, local, AppErrorKind::BACKUP_001);
  };
  EXPECT_EQ(find("mine", true, "db.example", false), "mine");
  EXPECT_EQ(find("mine", false, "localhost", true), "found");
  EXPECT_EQ(find("  ", true, "localhost", true), "found");
  EXPECT_EQ(find(std::nullopt, true, "db.example", false), std::nullopt);
  EXPECT_EQ(find(std::nullopt, true, "localhost", false), std::nullopt);
  EXPECT_EQ(docker.runs_of("ps").size(), 2u);
  // The name lands in docker's argument vector: an option or a path is refused.
  for (const char* bad : {"-v", "a", "a b", "../x", "x:y", "name/tmp"}) {
    expect_app_error([&] { find(bad, true, "localhost", true); }, AppErrorKind::BACKUP_001,
                     "'" + std::string(bad) +
                         "' is not a Docker container name: use letters, digits, '_', '.' and '-', "
                         "starting with a letter or digit.");
  }
  EXPECT_EQ(find("sql_2.prod-a", true, "localhost", true), "sql_2.prod-a");
}

TEST(DockerContainer, AFailingOrSlowListingMeansNoContainer) {
  DockerStub docker;
  docker.set_ps("found\t0.0.0.0:1433->1433/tcp\n");
  docker.set("QM_DOCKER_FAIL", "ps");
  EXPECT_EQ(docker_container_for_port({}, false, "", 1433, true, AppErrorKind::BACKUP_001), std::nullopt);
  docker.env.clear();
  docker.set("QM_DOCKER_SLEEP", "10");
  EXPECT_EQ(docker_container_for_port({}, false, "", 1433, true, AppErrorKind::BACKUP_001), std::nullopt);
}

TEST(DockerContainer, WithoutDockerThereIsNoContainerAndCopyFails) {
  testing::ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(docker_container_for_port({}, false, "", 1433, true, AppErrorKind::BACKUP_001), std::nullopt);
  auto error =
      expect_app_error([] { docker_cp("/a", "c:/b", AppErrorKind::BACKUP_002); }, AppErrorKind::BACKUP_002,
                       "Failed to run `docker cp`: Failed to start process 'docker': No such file or "
                       "directory");
}

TEST(DockerCopy, CopiesBothWaysAndReportsDockersError) {
  DockerStub docker;
  const auto local = docker.dir() / "local.bak";
  std::ofstream(local) << "bak";
  docker_cp(host_path(local.string()), container_path("sql", "/tmp/in.bak"), AppErrorKind::BACKUP_002);
  EXPECT_TRUE(std::filesystem::exists(docker.container_file("sql", "/tmp/in.bak")));
  docker_cp(container_path("sql", "/tmp/in.bak"), host_path((docker.dir() / "back.bak").string()),
            AppErrorKind::BACKUP_001);
  EXPECT_TRUE(std::filesystem::exists(docker.dir() / "back.bak"));
  expect_app_error(
      [] { docker_cp("sql:/tmp/missing.bak", "/tmp/x", AppErrorKind::BACKUP_001); }, AppErrorKind::BACKUP_001,
      "`docker cp` failed: Error response from daemon: Could not find the file sql:/tmp/missing.bak");
  docker_exec_as_root("sql", {"rm", "-f", "/tmp/in.bak"});
  EXPECT_FALSE(std::filesystem::exists(docker.container_file("sql", "/tmp/in.bak")));
  EXPECT_EQ(docker.runs_of("exec").back(), (Names{"exec", "-u", "0", "sql", "rm", "-f", "/tmp/in.bak"}));
}

TEST(DockerCopy, LocalPathsAreAbsolute) {
  EXPECT_EQ(host_path("/abs/x.bak"), "/abs/x.bak");
  const std::string relative = host_path("a:b.bak");
  EXPECT_EQ(relative.front(), '/');
  EXPECT_TRUE(relative.ends_with("/a:b.bak")) << relative;
}

}  // namespace
}  // namespace quillmere
