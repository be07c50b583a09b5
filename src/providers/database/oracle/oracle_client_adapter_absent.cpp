// Built in place of the ODPI-C adapter when the build has no ODPI-C source tree (QM_ODPI_DIR).
#include <mutex>

#include "providers/database/oracle/driver.h"

namespace quillmere {
namespace {

constexpr char kNoAdapter[] = "this build has no Oracle client adapter (built without ODPI-C)";

class AbsentOracleDriver : public OracleDriver {
 public:
  bool context_exists() const override { return false; }
  void create_context(const std::string&, const std::optional<std::string>&) override {
    throw OracleDriverError(kNoAdapter);
  }
  OracleClientVersion client_version() const override { throw OracleDriverError(kNoAdapter); }
  std::shared_ptr<OracleSession> connect(const OracleCredentials&) override {
    throw OracleDriverError(kNoAdapter);
  }
};

}  // namespace

std::shared_ptr<OracleDriver> oracle_client_adapter() {
  static const std::shared_ptr<OracleDriver> adapter = std::make_shared<AbsentOracleDriver>();
  return adapter;
}

}  // namespace quillmere
