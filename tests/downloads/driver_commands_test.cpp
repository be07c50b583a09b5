// The driver commands through the program, against the registry the program ships with: Oracle's
// client library is the one runtime-downloaded driver; the other kinds answer that they need none,
// and nothing is fetched.
#include <gtest/gtest.h>

#include <fstream>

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

// Oracle registers its client library: the status tells the versions it can fetch, finds a library
// in the folder the user names (and only there), and the download and its cancel answer for Oracle
// without leaving anything in the managed folder.
TEST(DriverCommandsThroughTheProgram, OracleClientLibraryStatusDownloadAndCancel) {
  QuillmereSession session;
  TempDir user_dir;
  std::ofstream(user_dir.path() / "libclntsh.so") << "not really a library";
  TempDir empty_dir;
  struct Case {
    Json args;
    std::string expected;
  };
  const Case statuses[] = {
      {{{"databaseType", "oracle"}, {"variant", 23}},
       R"({"required":true,"present":false,"distributable":true})"},
      {{{"databaseType", "oracle"}, {"variant", 19}},
       R"({"required":true,"present":false,"distributable":false})"},
      {{{"databaseType", "oracle"}, {"driverDir", "  " + user_dir.path().string() + "\n"}},
       R"({"required":true,"present":true,"source":"userSupplied","dir":")" + user_dir.path().string() +
           R"(","distributable":true})"},
      {{{"databaseType", "oracle"}, {"driverDir", empty_dir.path().string()}},
       R"({"required":true,"present":false,"distributable":true})"},
      {{{"databaseType", "oracle"}, {"driverDir", "relative/dir"}},
       R"({"required":true,"present":false,"distributable":true})"},
  };
  for (const Case& c : statuses) {
    SCOPED_TRACE(c.args.dump());
    const Json status = session.request("driver_status", c.args);
    ASSERT_TRUE(status.contains("ok")) << status.dump();
    EXPECT_EQ(status["ok"].dump(), c.expected);
  }

  const Json unsupported = session.request("download_driver", {{"databaseType", "oracle"}, {"variant", 7}});
  EXPECT_EQ(unsupported.value("err", Json::object()).value("code", ""), "DRIVER_001") << unsupported.dump();
  EXPECT_EQ(unsupported.value("err", Json::object()).value("message", ""),
            "oracle does not support runtime driver version 7");
  // This build carries no manifest key, so the download stops before fetching anything.
  const Json download = session.request("download_driver", {{"databaseType", "oracle"}});
  EXPECT_EQ(download.value("err", Json::object()).value("code", ""), "DRIVER_002") << download.dump();
  for (const Json& args :
       {Json{{"databaseType", "oracle"}}, Json{{"databaseType", "oracle"}, {"variant", 19}},
        Json{{"databaseType", "postgresql"}}}) {
    const Json cancel = session.request("cancel_driver_download", args);
    EXPECT_EQ(cancel.dump(), Json({{"id", cancel.value("id", 0)}, {"ok", nullptr}}).dump());
  }
  EXPECT_FALSE(std::filesystem::exists(session.data_dir() / "tools"));
  for (const Json& event : session.events())
    EXPECT_NE(event.value("event", ""), "driver://download-progress");
  EXPECT_EQ(session.finish(20), 0);
}

}  // namespace
}  // namespace quillmere::testing
