#pragma once

#include <memory>
#include <string>

#include "connections/catalogue_fixture.h"
#include "providers/database/runtime/pubsub_manager.h"
#include "services/services.h"
#include "support/in_process_app.h"

namespace quillmere::testing {

// The catalogue reached through the real command set. A subclass adds the services it needs to
// `services_` in its constructor, before any command runs.
class CatalogueCommandsTest : public CatalogueTest {
 protected:
  CatalogueCommandsTest() : services_(std::make_shared<services::Services>()) {
    services_->connections =
        std::make_shared<ConnectionService>(storage_, cipher_, pool_, std::make_shared<PubSubManager>());
    services_->storage = storage_;
    app_.handle().manage(services_);
  }

  Json ok(const std::string& command, Json args = Json::object()) {
    const Answer answer = app_.invoke(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
    return answer.value;
  }
  Json failure(const std::string& command, Json args) {
    const Answer answer = app_.invoke(command, std::move(args));
    EXPECT_FALSE(answer.ok) << command << ": " << answer.value.dump();
    return answer.value;
  }

  std::shared_ptr<services::Services> services_;
  InProcessApp app_;
};

}  // namespace quillmere::testing
