#include "pg_test_env.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace quillmere::testing {
namespace {

// Keeps libpq away from the developer's PG* variables, ~/.pgpass and ~/.postgresql: every
// test states all it needs in its connection string.
class PgIsolation : public ::testing::Environment {
 public:
  void SetUp() override {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const char* equals = std::strchr(*entry, '=');
      if (std::strncmp(*entry, "PG", 2) == 0 && equals != nullptr) {
        names.emplace_back(*entry, static_cast<std::size_t>(equals - *entry));
      }
    }
    for (const std::string& name : names) unsetenv(name.c_str());
    home_ = std::make_unique<TempDir>();
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_->path() / "data").c_str(), 1);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<TempDir> home_;
};

const auto* const kIsolation = ::testing::AddGlobalTestEnvironment(new PgIsolation);

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> pg_test_url() { return env("QM_TEST_PG_URL"); }
std::optional<std::string> pg_test_ca() { return env("QM_TEST_PG_CA"); }
bool ci_requires_servers() { return env("CI") == "true"; }

}  // namespace quillmere::testing
