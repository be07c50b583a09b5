/*
 * Wires storage, pool and services by hand around an in-process application, then scripts the HTTP
 * peer that its tool downloads are fetched from. The services are registered with the
 * application's handle, which is how commands sent through invoke reach them. A test scripts
 * archives with release_entry, puts the returned text into a manifest and hands that to
 * publish_manifest before it starts a download.
 */
#include "backup_tools/tool_commands_fixture.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/host_event_emitter.h"
#include "domain/download_config.h"
#include "providers/database/factory.h"
#include "providers/database/runtime/connection_pool.h"
#include "repositories/sqlite/storage.h"
#include "services/services.h"
#include "support/manual_clock.h"

namespace quillmere::testing {

ToolCommandsFixture::ToolCommandsFixture() {
  // Working directories land in a folder of the test's, where they can be counted.
  if (const char* old = ::getenv("TMPDIR")) saved_tmpdir_ = old;
  ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  downloads_ = std::make_shared<DownloadConfig>();
  downloads_->app_data_dir = data_.path();
  downloads_->tools_url = peer_.base_url() + "/cli-tools";
  // Manifests are signed by signer_, so the configuration has to hold the public half of that same
  // key.
  downloads_->tools_manifest_key.assign(signer_.public_key().begin(), signer_.public_key().end());
  downloads_->mongodb_download_url = peer_.base_url();
  storage_ = Storage::open(data_.path() / "quillmere.db");
  auto clock = std::make_shared<ManualClock>();
  auto pool = std::make_shared<ConnectionPool>(factory_provider_builder(data_.path().string()), clock);
  // app_ is a member, so it is already built when this body runs and its handle can be given out.
  pool->set_emitter(std::make_shared<app::HostEventEmitter>(app_.handle()));
  services_ = std::make_shared<services::Services>(
      services::services_new(storage_, nullptr, nullptr, pool, clock, data_.path(), downloads_));
  app_.handle().manage(services_);
}

// Runs before the members are destroyed, so TMPDIR is put back while the temporary folders still
// exist. An empty optional means the variable was not set, and it is then removed rather than left
// as an empty string.
ToolCommandsFixture::~ToolCommandsFixture() {
  if (saved_tmpdir_) {
    ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

Answer ToolCommandsFixture::invoke(const std::string& command, Json args) {
  return app_.invoke(command, std::move(args));
}

// The signature covers the exact bytes served, so both responses are made from one string.
void ToolCommandsFixture::publish_manifest(const std::string& manifest) {
  peer_.script("/cli-tools/manifest.json", peer_ok(manifest));
  peer_.script("/cli-tools/manifest.json.sig", peer_ok(signer_.sign(manifest)));
}

// The digest is computed from the bytes the peer serves, so an entry used unchanged verifies; a
// test that wants a mismatch edits the returned JSON.
std::string ToolCommandsFixture::release_entry(const std::string& name, const std::string& archive,
                                               const std::string& format, double size_mb,
                                               const std::vector<std::string>& binaries) {
  peer_.script("/archives/" + name, peer_ok(archive));
  return Json{{"url", peer_.base_url() + "/archives/" + name},
              {"sha256", sha256_hex(archive)},
              {"sizeMb", size_mb},
              {"format", format},
              {"binaries", binaries}}
      .dump();
}

void ToolCommandsFixture::publish_mongodb_archive(const std::string& archive) {
  peer_.script("/tools/db/mongodb-database-tools-macos-arm64-100.9.5.zip", peer_ok(archive));
  downloads_->mongodb_tools_sha256 = sha256_hex(archive);
}

// Keeps the order of the window's events, so a test can take the first and last as the start and
// end of a download.
std::vector<Json> ToolCommandsFixture::download_events() {
  std::vector<Json> out;
  for (const auto& event : app_.window().events()) {
    if (event.name == "backup://download-progress") out.push_back(event.payload);
  }
  return out;
}

std::filesystem::path ToolCommandsFixture::write_script(const std::string& name, const std::string& body) {
  const std::filesystem::path path = scripts_.path() / name;
  // The stream is a temporary and closes at the end of this statement. A script still open for
  // writing could fail to start with "text file busy".
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace quillmere::testing
