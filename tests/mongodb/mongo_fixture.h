/*
 * Gates a MongoDB test on the peer being installed and opens a provider on a connection URL. The
 * macro has to stand directly in a test body: FAIL and GTEST_SKIP both return from the enclosing
 * function, so in a helper they would leave only that helper.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domain/database/provider_connection_config.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "mongodb/mongo_peer.h"
#include "providers/database/mongodb/provider/mongodb_provider.h"
#include "support/test_servers.h"

// Skips the test (fails it under CI) when node or the peer's packages are missing.
#define QM_REQUIRE_MONGO_PEER()                                                                    \
  do {                                                                                             \
    if (!::quillmere::testing::MongoPeer::available()) {                                           \
      if (::quillmere::testing::running_under_ci()) FAIL() << "the MongoDB peer is not installed"; \
      GTEST_SKIP() << "the MongoDB peer is not installed (scripts/install-deps)";                  \
    }                                                                                              \
  } while (false)

namespace quillmere::testing {

inline std::unique_ptr<MongoDbProvider> connect_mongo(const std::string& url,
                                                      ProviderConnectionConfig config = {}) {
  auto provider = std::make_unique<MongoDbProvider>();
  // The config is this function's own copy, so moving it away leaves the caller's object usable
  // for another connection.
  provider->connect_with_config(url, std::move(config));
  return provider;
}

}  // namespace quillmere::testing
