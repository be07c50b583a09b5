/*
 * Runs a scripted MongoDB server as a child process and reads back what it received. Both ways of
 * building a peer assemble an argument list and hand it to start(), which forks, executes it and
 * waits for the port on the child's stdout. The child appends to a log in the peer's temporary
 * directory, and commands() parses that file anew on each call.
 */
#include "mongodb/mongo_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <utility>

namespace quillmere::testing {
namespace {

const std::filesystem::path kPeerDir = std::filesystem::path(QM_SOURCE_DIR) / "tests/peers/mongo";

// The first key of a command document is its name, so only that key is compared.
bool handshake(const Json& line) {
  static const std::set<std::string> names = {"hello",     "isMaster",     "ismaster",
                                              "saslStart", "saslContinue", "endSessions"};
  const Json& cmd = line.at("cmd");
  return cmd.is_object() && !cmd.empty() && names.contains(cmd.begin().key());
}

}  // namespace

bool MongoPeer::available() {
  return std::filesystem::exists(kPeerDir / "node_modules/mingo") &&
         std::system("node --version >/dev/null 2>&1") == 0;
}

MongoPeer::MongoPeer(const Options& options) {
  std::vector<std::string> argv = {"node",  (kPeerDir / "peer.mjs").string(), "--mode", options.mode,
                                   "--log", (dir_->path() / "log").string()};
  if (!options.user.empty())
    argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
  for (const std::string& seed : options.seeds) argv.insert(argv.end(), {"--seed", seed});
  if (!options.explain_reply.empty()) {
    argv.insert(argv.end(), {"--explain", dir_->write_file("explain.json", options.explain_reply).string()});
  }
  if (!options.hostile.empty()) argv.insert(argv.end(), {"--hostile", options.hostile});
  start(argv);
}

// The default constructor makes the directory but no process, so the reply file can be written
// before start() runs.
MongoPeer MongoPeer::scripted(const std::string& reply) {
  MongoPeer peer;
  std::vector<std::string> argv = {"/usr/bin/python3", (kPeerDir / "scripted_reply_peer.py").string(),
                                   "--log", (peer.dir_->path() / "log").string()};
  if (reply.empty()) {
    argv.push_back("--hangup");
  } else {
    argv.insert(argv.end(), {"--reply", peer.dir_->write_file("reply.json", reply).string()});
  }
  peer.start(argv);
  return peer;
}

void MongoPeer::start(const std::vector<std::string>& argv) {
  int out[2];
  int in[2];
  if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The peer ends with the tests also when their exit runs no destructor (a thread still busy).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Had the parent died between fork and prctl, the death signal would never come; a changed
    // parent id reveals that case.
    if (getppid() != parent) _exit(127);
    dup2(in[0], 0);
    dup2(out[1], 1);
    // If the child kept this write end, it would never see end of file on its own stdin.
    close(in[1]);
    close(out[0]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  // With the parent's copy closed, a child that dies early gives end of file at once instead of a
  // wait until the deadline.
  close(out[1]);
  stdin_ = in[1];
  // The first line is "PORT <n>".
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // Waiting in slices of 200 ms lets the loop check the deadline while the child is silent.
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the MongoDB peer did not start: " + line);
  // stoi stops at the newline: "PORT 40123\n" gives 40123.
  port_ = std::stoi(line.substr(5));
}

// The source is left with -1 for both handles, so its destructor neither closes the pipe nor stops
// the process that now belongs to the new object.
MongoPeer::MongoPeer(MongoPeer&& other) noexcept
    : dir_(std::move(other.dir_)),
      pid_(std::exchange(other.pid_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      port_(other.port_) {}

MongoPeer::~MongoPeer() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Reaps the child, and ensures it has ended before dir_, which holds its log, is destroyed.
    waitpid(pid_, nullptr, 0);
  }
}

std::string MongoPeer::url(const std::string& path, const std::string& credentials) const {
  return "mongodb://" + (credentials.empty() ? "" : credentials + "@") +
         "127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<Json> MongoPeer::commands() const {
  std::vector<Json> out;
  std::ifstream log(dir_->path() / "log");
  std::string line;
  while (std::getline(log, line)) {
    Json parsed = Json::parse(line, nullptr, false);
    // A line that does not parse, such as one only half written yet, is passed over without an
    // exception.
    if (!parsed.is_discarded() && !handshake(parsed)) out.push_back(std::move(parsed));
  }
  return out;
}

std::vector<Json> MongoPeer::commands(const std::string& name) const {
  std::vector<Json> out;
  for (Json& line : commands()) {
    // Only top-level keys count: an explain that wraps an aggregate is found under "explain", not
    // under "aggregate".
    if (line["cmd"].contains(name)) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace quillmere::testing
