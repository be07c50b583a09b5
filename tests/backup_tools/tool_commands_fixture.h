#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/http_peer.h"
#include "support/ed25519_signer.h"
#include "support/in_process_app.h"
#include "support/temp_dir.h"

namespace quillmere {
class Storage;
struct DownloadConfig;
namespace services {
class Services;
}

namespace testing {

// The application in process with its tool downloads pointed at a scripted HTTP peer that serves
// a manifest signed by a key of the test's (and MongoDB's archive), its data directory and the
// system temporary directory in folders of the test's.
class ToolCommandsFixture : public ::testing::Test {
 protected:
  ToolCommandsFixture();
  ~ToolCommandsFixture() override;

  Answer invoke(const std::string& command, Json args = Json::object());
  // Serves `manifest` (JSON text) and its signature.
  void publish_manifest(const std::string& manifest);
  // One manifest release entry for the bundle's archive served at /archives/{name}.
  std::string release_entry(const std::string& name, const std::string& archive, const std::string& format,
                            double size_mb, const std::vector<std::string>& binaries);
  // Serves the archive at MongoDB's fixed path and makes its digest the one the build expects.
  void publish_mongodb_archive(const std::string& archive);
  std::vector<Json> download_events();
  std::filesystem::path tools_dir() const { return data_.path() / "tools"; }
  std::filesystem::path write_script(const std::string& name, const std::string& body);

  TempDir data_;
  TempDir tmp_;
  TempDir scripts_;
  HttpPeer peer_;
  Ed25519Signer signer_;
  std::shared_ptr<DownloadConfig> downloads_;  // mutable here, so a test can set the digest
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<services::Services> services_;
  InProcessApp app_;

 private:
  std::optional<std::string> saved_tmpdir_;
};

}  // namespace testing
}  // namespace quillmere
