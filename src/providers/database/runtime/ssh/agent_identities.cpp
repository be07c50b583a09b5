#include "providers/database/runtime/ssh/agent_identities.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "providers/database/runtime/ssh/ssh_key_blob.h"
#include "providers/database/runtime/tcp_connect.h"
#include "support/text/utf8_validate.h"

namespace quillmere {

namespace {

constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
constexpr std::uint32_t kMaxAnswer = 16 * 1024 * 1024;
constexpr std::string_view kCertificateSuffix = "-cert-v01@openssh.com";

std::string system_text(int error) { return std::system_category().message(error); }

void write_all(int fd, const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("writing to the agent failed: " + system_text(errno));
    done += static_cast<std::size_t>(n);
  }
}

std::string read_exact(int fd, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::recv(fd, out.data() + done, size - done, 0);
    if (n == 0) throw std::runtime_error("the agent closed the connection");
    if (n < 0) throw std::runtime_error("reading from the agent failed: " + system_text(errno));
    done += static_cast<std::size_t>(n);
  }
  return out;
}

std::uint32_t u32(std::string_view data, std::size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(data.data() + at);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  std::uint32_t number() {
    if (data_.size() < 4) throw std::runtime_error("the agent's answer is truncated");
    const auto value = u32(data_, 0);
    data_.remove_prefix(4);
    return value;
  }
  std::string text() {
    const auto length = number();
    if (length > data_.size()) throw std::runtime_error("the agent's answer is truncated");
    std::string out(data_.substr(0, length));
    data_.remove_prefix(length);
    return out;
  }

 private:
  std::string_view data_;
};

std::vector<AgentIdentity> parse_identities(std::string_view body) {
  Reader reader(body);
  const auto count = reader.number();
  std::vector<AgentIdentity> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    AgentIdentity identity;
    identity.blob = reader.text();
    identity.comment = reader.text();
    // The type name leads the blob; a certificate's blob is not a plain key blob.
    identity.type = Reader(identity.blob).text();
    if (!identity.certificate() && !ssh_key_blob_type(identity.blob)) {
      throw std::runtime_error("the agent listed a key that cannot be decoded (" + identity.type + ")");
    }
    out.push_back(std::move(identity));
  }
  return out;
}

}  // namespace

bool AgentIdentity::certificate() const {
  return type.size() > kCertificateSuffix.size() &&
         type.compare(type.size() - kCertificateSuffix.size(), kCertificateSuffix.size(),
                      kCertificateSuffix) == 0;
}

AgentListing list_agent_identities() {
  AgentListing listing;
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (!path || utf8_error(path)) {
    listing.outcome = AgentListing::Outcome::NoAgent;
    listing.error = "Environment variable `SSH_AUTH_SOCK` not found";
    return listing;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  SocketFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int error = socket.get() < 0 ? errno : 0;
  if (!error && std::strlen(path) >= sizeof address.sun_path) error = ENAMETOOLONG;
  if (!error) {
    std::strcpy(address.sun_path, path);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      error = errno;
  }
  if (error) {
    listing.outcome = AgentListing::Outcome::NoAgent;
    listing.error = error == ENOENT
                        ? "Unable to connect to ssh-agent. The environment variable `SSH_AUTH_SOCK` was "
                          "set, but it points to a nonexistent file or directory."
                        : system_text(error);
    return listing;
  }
  const timeval limit{10, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  try {
    write_all(socket.get(), std::string("\0\0\0\1", 4) + static_cast<char>(kRequestIdentities));
    const auto length = u32(read_exact(socket.get(), 4), 0);
    if (length == 0 || length > kMaxAnswer) throw std::runtime_error("the agent's answer has a bad length");
    const std::string answer = read_exact(socket.get(), length);
    if (static_cast<unsigned char>(answer[0]) == kIdentitiesAnswer) {
      listing.identities = parse_identities(std::string_view(answer).substr(1));
    }
  } catch (const std::runtime_error& e) {
    listing.outcome = AgentListing::Outcome::ListFailed;
    listing.error = e.what();
  }
  return listing;
}

}  // namespace quillmere
