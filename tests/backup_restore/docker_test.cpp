#include "providers/backup_restore/utils/docker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "backup_restore/docker_stub.h"
#include "support/expect_app_error.h"
#include "support/scoped_env.h"

namespace quillmere {
namespace {

class Docker : public ::testing::Test {
 protected:
  std::optional<std::string> lookup(std::uint16_t port, const std::string& host = "127.0.0.1") {
    return docker_container_for_port(std::nullopt, false, host, port, is_local_host(host),
                                     AppErrorKind::BACKUP_001);
  }
  testing::DockerStub docker_;
};

TEST_F(Docker, OnlyOneContainerPublishingThePortIsChosen) {
  docker_.set_ps(
      "wide\t0.0.0.0:11433->1433/tcp\r\n"
      "sql \t0.0.0.0:1433->1433/tcp\n"
      "sql\t[::]:1433->1433/tcp\n"
      "quiet\t\n"
      "notab\n"
      "crdb\t127.0.0.1:26257->26257/tcp\n"
      "crdb2\t127.0.0.2:26257->26257/tcp\n");
  EXPECT_EQ(lookup(1433), "sql");
  EXPECT_EQ(lookup(11433), "wide");
  EXPECT_EQ(lookup(26257), std::nullopt);  // two candidates
  EXPECT_EQ(lookup(5432), std::nullopt);
  EXPECT_EQ(lookup(1433, "LOCALHOST"), std::nullopt);  // not local: docker is not asked
  EXPECT_EQ(docker_.runs_of("ps").size(), 4u);
}

TEST_F(Docker, TypedNamesNeedTheCopyFlagAndDockersRule) {
  const auto typed = [](const std::optional<std::string>& name, bool copy) {
    return docker_container_for_port(name, copy, "db.example", 1, false, AppErrorKind::BACKUP_002);
  };
  EXPECT_EQ(typed("my_box.1-a", true), "my_box.1-a");
  EXPECT_EQ(typed("my_box", false), std::nullopt);
  EXPECT_EQ(typed("  ", true), std::nullopt);
  testing::expect_app_error([&] { typed("--all", true); }, AppErrorKind::BACKUP_002,
                            "'--all' is not a Docker container name: use letters, digits, '_', '.' and '-', "
                            "starting with a letter or digit.");
  EXPECT_TRUE(docker_.runs().empty());
}

TEST_F(Docker, ASlowListingCountsAsNoContainer) {
  docker_.set_ps("sql\t0.0.0.0:1433->1433/tcp\n");
  docker_.set("QM_DOCKER_SLEEP", "20");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(lookup(1433), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST_F(Docker, CopyFailuresCarryDockersText) {
  docker_.set("QM_DOCKER_FAIL", "cp");
  testing::expect_app_error([] { docker_cp("a:/x", "/tmp/y", AppErrorKind::BACKUP_001); },
                            AppErrorKind::BACKUP_001,
                            "`docker cp` failed: Error response from daemon: cp refused by the stub");
  testing::ScopedEnv no_docker("PATH", (docker_.dir() / "nowhere").string());
  try {
    docker_cp("a:/x", "/tmp/y", AppErrorKind::BACKUP_002);
    ADD_FAILURE() << "no error";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::BACKUP_002));
    EXPECT_TRUE(error.message().starts_with("Failed to run `docker cp`: ")) << error.message();
  }
  EXPECT_EQ(host_path("rel:ative"), (std::filesystem::current_path() / "rel:ative").string());
  EXPECT_EQ(container_path("box", "/tmp/f"), "box:/tmp/f");
}

}  // namespace
}  // namespace quillmere
