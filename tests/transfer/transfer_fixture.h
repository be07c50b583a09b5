#pragma once

#include <memory>
#include <string>

#include "connections/catalogue_fixture.h"
#include "services/services.h"
#include "services/tags/tag_service.h"
#include "support/in_process_app.h"

namespace quillmere::testing {

// The catalogue with its tag store, reached through the real command set.
class TransferTest : public CatalogueTest {
 protected:
  TransferTest() {
    auto services = std::make_shared<services::Services>();
    services->connections = std::make_shared<ConnectionService>(storage_, cipher_, pool_);
    services->tags = std::make_shared<TagService>(storage_);
    services->storage = storage_;
    app_.handle().manage(services);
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

  InProcessApp app_;
};

}  // namespace quillmere::testing
