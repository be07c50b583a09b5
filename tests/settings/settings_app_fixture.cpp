#include "settings_app_fixture.h"

#include "domain/download_config.h"
#include "providers/database/runtime/connection_pool.h"
#include "support/manual_clock.h"

namespace quillmere::testing {

SettingsAppTest::SettingsAppTest() : storage_(Storage::open(dir_.path() / "quillmere.db")) {
  auto clock = std::make_shared<ManualClock>();
  auto pool = std::make_shared<ConnectionPool>(factory_provider_builder(dir_.path().string()), clock);
  services_ = std::make_shared<services::Services>(
      services::services_new(storage_, nullptr, nullptr, pool, clock, dir_.path(),
                             std::make_shared<const DownloadConfig>(DownloadConfig{dir_.path(), {}, {}})));
  app_.handle().manage(services_);
}

Json SettingsAppTest::ok(const std::string& command, Json args) {
  const Answer answer = app_.invoke(command, std::move(args));
  EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
  return answer.value;
}

Json SettingsAppTest::failure(const std::string& command, Json args) {
  const Answer answer = app_.invoke(command, std::move(args));
  EXPECT_FALSE(answer.ok) << command << ": " << answer.value.dump();
  return answer.value;
}

}  // namespace quillmere::testing
