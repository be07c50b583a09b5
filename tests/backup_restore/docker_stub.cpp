/*
 * Puts a fake docker script first on PATH and reads back the log of its runs. The constructor must
 * finish before the code under test starts docker, since it sets the variables that name the log,
 * the container folders and the `ps` listing.
 */
#include "backup_restore/docker_stub.h"

#include <cstdlib>
#include <fstream>

namespace quillmere::testing {
namespace fs = std::filesystem;

DockerStub::DockerStub() {
  fs::create_directories(dir() / "bin");
  fs::create_directories(dir() / "containers");
  fs::create_symlink(fs::path(QM_SOURCE_DIR) / "tests/peers/tools/docker_stub.sh", dir() / "bin" / "docker");
  const char* path = std::getenv("PATH");
  // The old PATH is copied into the new string before the variable changes; if unset, the usual
  // system folders stand in.
  path_ =
      std::make_unique<ScopedEnv>("PATH", (dir() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  log_ = std::make_unique<ScopedEnv>("QM_DOCKER_LOG", (dir() / "log").string());
  root_ = std::make_unique<ScopedEnv>("QM_DOCKER_ROOT", (dir() / "containers").string());
  ps_ = std::make_unique<ScopedEnv>("QM_DOCKER_PS", (dir() / "ps").string());
}

void DockerStub::set_ps(const std::string& listing) { std::ofstream(dir() / "ps") << listing; }

fs::path DockerStub::container_file(const std::string& container, const std::string& path) const {
  // Appending an absolute path would replace the folder, so the leading slash goes: "/a/b" ends up
  // in containers/<name>/a/b.
  return dir() / "containers" / container / fs::path(path).relative_path();
}

void DockerStub::set(const char* name, const std::string& value) {
  env.push_back(std::make_unique<ScopedEnv>(name, value));
}

std::vector<std::vector<std::string>> DockerStub::runs() const {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(dir() / "log");
  std::string line;
  std::vector<std::string> run;
  // The lines "arg:cp", "arg:x", "end" give {"cp", "x"}. A run without its "end" is left out, and
  // a missing log gives no runs.
  while (std::getline(in, line)) {
    if (line == "end") {
      out.push_back(std::move(run));
      run.clear();
    } else if (line.starts_with("arg:")) {
      run.push_back(line.substr(4));
    }
  }
  return out;
}

std::vector<std::vector<std::string>> DockerStub::runs_of(const std::string& command) const {
  std::vector<std::vector<std::string>> out;
  for (auto& run : runs()) {
    if (!run.empty() && run.front() == command) out.push_back(run);
  }
  return out;
}

}  // namespace quillmere::testing
