// The driver commands through the program, against the registry the program ships with: the kinds
// that register no runtime-downloaded driver answer that they need none, and nothing is fetched.
#include <gtest/gtest.h>

#include "support/process_session.h"

namespace quillmere::testing {
namespace {

TEST(DriverCommandsThroughTheProgram, KindsWithoutADriverNeedNoDownload) {
  QuillmereSession session;
  for (const char* kind : {"postgresql", "mysql", "sqlite"}) {
    SCOPED_TRACE(kind);
    const Json status = session.request("driver_status", {{"databaseType", kind}});
    ASSERT_TRUE(status.contains("ok")) << status.dump();
    EXPECT_EQ(status["ok"].value("required", true), false) << status.dump();
    EXPECT_EQ(status["ok"].value("present", true), false) << status.dump();
    const Json download = session.request("download_driver", {{"databaseType", kind}});
    ASSERT_TRUE(download.contains("err")) << download.dump();
    EXPECT_EQ(download["err"].value("code", ""), "DRIVER_001");
    EXPECT_EQ(download["err"].value("message", ""),
              std::string(kind) + " needs no runtime-downloaded driver");
  }
  EXPECT_FALSE(std::filesystem::exists(session.data_dir() / "tools"));
  EXPECT_EQ(session.finish(20), 0);
}

}  // namespace
}  // namespace quillmere::testing
