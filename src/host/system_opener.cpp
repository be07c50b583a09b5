#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/opener.h"

extern char** environ;

namespace quillmere::host {
namespace {

#ifdef __APPLE__
constexpr const char* kTool = "open";
#else
constexpr const char* kTool = "xdg-open";
#endif

// The tool's argument vector for the platform.
std::vector<std::string> tool_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{kTool};
#ifdef __APPLE__
  argv.insert(argv.end(), arguments.begin(), arguments.end());
#else
  if (arguments.size() == 2 && arguments[0] == "-R") {
    argv.push_back(std::filesystem::path(arguments[1]).parent_path().string());
  } else {
    argv.insert(argv.end(), arguments.begin(), arguments.end());
  }
#endif
  return argv;
}

class SystemOpener : public Opener {
 public:
  SystemOpener() : reaper_([this](std::stop_token stop) { reap(stop); }) {}

  ~SystemOpener() override {
    {
      std::lock_guard lock(mutex_);  // so that the reaper cannot miss the request between test and wait
      reaper_.request_stop();
    }
    wake_.notify_all();
  }

  void open(const std::vector<std::string>& arguments) override {
    const std::vector<std::string> argv = tool_arguments(arguments);
    std::vector<char*> pointers;
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, kTool, nullptr, nullptr, pointers.data(), environ);
    if (rc != 0) throw std::system_error(rc, std::generic_category());
    {
      std::lock_guard lock(mutex_);
      children_.push_back(pid);
    }
    wake_.notify_all();
  }

 private:
  // Collects the exit status of every finished tool, so that none lingers as a zombie. Polls:
  // waiting on one child would leave others that end earlier unreaped, and waiting on any child
  // would take the exit status of tools the backups wait for themselves.
  void reap(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      wake_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stop.stop_requested(); });
      std::erase_if(children_, [](pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) != 0;
      });
      if (children_.empty()) {
        wake_.wait(lock, [&] { return stop.stop_requested() || !children_.empty(); });
      }
    }
  }

  std::mutex mutex_;  // guards children_
  std::condition_variable wake_;
  std::vector<pid_t> children_;
  std::jthread reaper_;  // last: stopped and joined before the members it uses end
};

}  // namespace

std::shared_ptr<Opener> system_opener() {
  static const auto opener = std::make_shared<SystemOpener>();
  return opener;
}

}  // namespace quillmere::host
