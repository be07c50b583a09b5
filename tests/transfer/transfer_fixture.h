#pragma once

#include <memory>

#include "connections/catalogue_commands_fixture.h"
#include "services/tags/tag_service.h"

namespace quillmere::testing {

// The catalogue with its tag store, reached through the real command set.
class TransferTest : public CatalogueCommandsTest {
 protected:
  TransferTest() { services_->tags = std::make_shared<TagService>(storage_); }
};

}  // namespace quillmere::testing
