#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// tests/peers/tools/docker_stub.sh installed as `docker` first on PATH for the object's life, with
// its log, its container folders and its canned `ps` listing in a temporary directory.
class DockerStub {
 public:
  DockerStub();

  // The `docker ps` lines the stub prints.
  void set_ps(const std::string& listing);
  // A file inside a container's folder, as a server there would have written it.
  std::filesystem::path container_file(const std::string& container, const std::string& path) const;
  // The argument vectors of every run so far.
  std::vector<std::vector<std::string>> runs() const;
  // The runs whose first argument is `command`.
  std::vector<std::vector<std::string>> runs_of(const std::string& command) const;
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Set per test: QM_DOCKER_FAIL, QM_DOCKER_SLEEP, QM_DOCKER_SERVER_FILE.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  void set(const char* name, const std::string& value);

 private:
  TempDir dir_;
  std::unique_ptr<ScopedEnv> path_, log_, root_, ps_;
};

}  // namespace quillmere::testing
