/*
 * Downloads an artifact to a file, hashing it on the way, and succeeds only when the SHA-256
 * matches. http_send drives the handlers: the head is checked and the file opened, then each chunk
 * is measured against the limit, hashed, written and reported. The handlers share the digest, file
 * and counters as locals of one call, so nothing carries over to the next download. After a
 * failure or cancellation, whatever was written stays at the destination.
 */
#include "providers/support/artifact/artifact_download.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "providers/support/http/http_client.h"
#include "support/error/install_errors.h"

namespace quillmere {
namespace {

constexpr std::chrono::seconds kConnectTimeout{30};
constexpr std::chrono::seconds kTotalTimeout{300};
// A body that stops arriving ends the download long before the total runs out.
constexpr std::chrono::seconds kStallTimeout{30};
constexpr std::chrono::milliseconds kProgressPause{100};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

class Sha256 {
 public:
  explicit Sha256(AppErrorKind kind) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
      throw AppError(kind, "Failed to start the SHA-256 digest");
    }
  }
  void update(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
  // Ends the digest, so it is called once, after the last update. The 32 bytes become 64 lowercase
  // digits, each byte padded to two: 10 gives "0a".
  std::string finalize_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
  }

 private:
  EvpMdCtxPtr ctx_;
};

}  // namespace

// Allows a quarter more than the stated size plus 1 MiB: 40 gives 51 MiB, or 53477376 bytes. The
// negated test also sends NaN, zero and negative sizes to the default, and the upper bound keeps
// the cast in range.
std::uint64_t download_limit_for(double size_mb) {
  constexpr double kMiB = 1024.0 * 1024.0;
  if (!(size_mb > 0 && size_mb < 1e7)) {
    return kDefaultDownloadLimitBytes;
  }
  return static_cast<std::uint64_t>((size_mb * 1.25 + 1) * kMiB);
}

void verify_sha256(std::string_view computed, std::string_view expected, std::string_view label,
                   AppErrorKind error_kind) {
  // Hex digits match in either case. Comparing sizes first keeps std::equal from reading past a
  // shorter expected value.
  const bool same =
      computed.size() == expected.size() &&
      std::equal(computed.begin(), computed.end(), expected.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      });
  if (!same) {
    throw AppError(error_kind,
                   fmt::format("{} failed sha256 verification (expected {}, got {}); refusing to install",
                               label, expected, computed));
  }
}

std::optional<std::uint64_t> download_artifact_to_file(
    const std::string& url, const std::filesystem::path& destination, const std::string& expected_sha256,
    const std::string& label, AppErrorKind error_kind, const DownloadProgressCallback& on_progress,
    const std::function<bool()>& cancelled, std::uint64_t max_bytes) {
  on_progress({"downloading", 0, 0, std::nullopt, "Starting download..."});
  HttpRequest request;
  request.url = url;
  request.timeouts.connect = kConnectTimeout;
  request.timeouts.total = kTotalTimeout;
  request.timeouts.stall = kStallTimeout;

  Sha256 digest(error_kind);
  FilePtr file;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  // A report per whole percent, or after a pause of 100 ms, and one for the last byte: a fast
  // download would otherwise send one per chunk.
  std::uint64_t reported = 0;
  float reported_percent = 0;
  auto reported_at = std::chrono::steady_clock::now();
  // The download fills 0 to 70 percent of the bar: 50 of 200 bytes reports 17.5. Without a known
  // total the percentage stays 0 and only the pause triggers reports. Nothing is sent twice for
  // the same byte count, so the closing call is silent if the last chunk was already reported.
  const auto report = [&](bool last) {
    const float percent = total ? static_cast<float>(received) / static_cast<float>(*total) * 70.0F : 0.0F;
    const auto now = std::chrono::steady_clock::now();
    const bool due =
        std::floor(percent) != std::floor(reported_percent) || now - reported_at >= kProgressPause;
    if (received == reported || (!due && !last)) return;
    reported = received;
    reported_percent = percent;
    reported_at = now;
    on_progress({"downloading", percent, received, total,
                 fmt::format("Downloading... {}", format_download_progress(received, total))});
  };
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    if (!head.is_success()) {
      throw AppError(error_kind,
                     fmt::format("Download failed with status: {}", http_status_text(head.status)));
    }
    total = head.content_length;
    // Refuses a declared size early; a response without one is held to the limit chunk by chunk.
    if (total && *total > max_bytes) throw download_too_large_error(error_kind, max_bytes);
    // Opened only after a successful head, since "wb" empties an existing file.
    file.reset(std::fopen(destination.c_str(), "wb"));
    if (!file) throw archive_create_error(error_kind, std::strerror(errno));
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // Subtracting cannot wrap, because received never passes max_bytes. With a limit of 100 and 90
    // received, a chunk of 11 fails before it is hashed or written.
    if (chunk.size() > max_bytes - received) throw download_too_large_error(error_kind, max_bytes);
    digest.update(chunk);
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
      throw archive_write_error(error_kind, std::strerror(errno));
    }
    received += chunk.size();
    report(false);
  };
  handlers.cancelled = cancelled;
  try {
    require_secure_url(url);
    http_send(request, handlers);
  } catch (const HttpCancelled&) {
    // Cancellation is not an error: the caller gets no byte count, and FilePtr closes the file.
    return std::nullopt;
  } catch (const HttpError& e) {
    throw AppError(error_kind, fmt::format(fmt::runtime(e.response_started() ? "Download stream error: {}"
                                                                             : "Download failed: {}"),
                                           e.what()));
  }
  report(true);
  if (!file) {  // an empty body never opened it
    file.reset(std::fopen(destination.c_str(), "wb"));
    if (!file) throw archive_create_error(error_kind, std::strerror(errno));
  }
  // Closing flushes buffered bytes, so a full disk may show only here. release() keeps FilePtr
  // from closing the file again.
  if (std::fclose(file.release()) != 0) {
    throw archive_write_error(error_kind, std::strerror(errno));
  }
  verify_sha256(digest.finalize_hex(), expected_sha256, label, error_kind);
  return received;
}

}  // namespace quillmere
