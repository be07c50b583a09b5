/*
 * Obtains the signed tool manifest of a base URL and looks up releases in it. A fetch tries the
 * cache first; on a miss it downloads the manifest and then its signature, verifies the raw bytes,
 * parses them, and only then stores the result. Transport failures, bad statuses, oversized
 * answers, a wrong signature and malformed JSON become AppErrors of the client's kind, while
 * HttpCancelled passes through. The lookup works on the returned manifest and needs no client.
 */
#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "providers/database/runtime/clock.h"
#include "providers/support/http/http_client.h"
#include "providers/support/manifest/tool_manifest.h"
#include "support/error/install_errors.h"

namespace quillmere {
namespace {

constexpr std::chrono::seconds kFetchTimeout{15};
constexpr std::chrono::seconds::rep kCacheSeconds = 300;
// A manifest is a few kilobytes: a larger answer is refused before it is held, let alone checked.
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

[[noreturn]] void fail(const ManifestClient& client, std::string message) {
  throw AppError(client.error_kind(), std::move(message));
}

// Returns the whole body or throws. The handlers' own refusals are AppErrors, which http_send
// rethrows unchanged and the HttpError catch below does not take, so their text gets no second
// prefix.
std::string fetch_manifest_file(const ManifestClient& client, std::string_view file_name,
                                const std::function<bool()>& cancelled) {
  std::string base = client.base_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  HttpRequest request;
  request.url = fmt::format("{}/{}", base, file_name);
  request.timeouts.total = kFetchTimeout;
  std::string body;
  HttpHandlers handlers;
  const auto too_large = [&] {
    fail(client,
         fmt::format("The download service's {} is larger than {} MiB, more than any manifest; it was "
                     "not read. Try again later, or report it to the service.",
                     file_name, kMaxManifestBytes >> 20));
  };
  handlers.on_head = [&](const HttpResponseHead& head) {
    if (!head.is_success()) {
      fail(client, fmt::format("Manifest fetch failed with status: {}", http_status_text(head.status)));
    }
    // A declared length lets the answer be refused before its body arrives; a chunked answer
    // declares none, so on_chunk counts too.
    if (head.content_length && *head.content_length > kMaxManifestBytes) too_large();
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // body never passes the limit, so the subtraction cannot wrap. Exactly 1048576 bytes are
    // accepted, one more is not.
    if (chunk.size() > kMaxManifestBytes - body.size()) too_large();
    body.append(chunk);
  };
  handlers.cancelled = cancelled;
  try {
    // Stands inside the try so that a refused URL is reported as a failed fetch, in the client's
    // error kind.
    require_secure_url(request.url);
    http_send(request, handlers);
  } catch (const HttpError& e) {
    fail(client, fmt::format(fmt::runtime(e.response_started() ? "Manifest read failed: {}"
                                                               : "Manifest fetch failed: {}"),
                             e.what()));
  }
  return body;
}

}  // namespace

ManifestClient::ManifestClient(std::string base_url, const Ed25519PublicKey& key, AppErrorKind error_kind,
                               std::shared_ptr<const Clock> clock)
    : base_url_(std::move(base_url)), key_(key), error_kind_(error_kind), clock_(std::move(clock)) {}

std::unique_ptr<ManifestClient> new_manifest_client(std::string base_url,
                                                    std::span<const std::uint8_t> public_key,
                                                    AppErrorKind error_kind,
                                                    std::shared_ptr<const Clock> clock) {
  Ed25519PublicKey key{};
  // Must come before the copy: key holds exactly 32 bytes, and a longer span would be written past
  // its end.
  if (public_key.size() != key.size()) throw tools_public_key_error(error_kind);
  std::copy(public_key.begin(), public_key.end(), key.begin());
  if (!is_ed25519_point(key)) throw tools_public_key_error(error_kind);
  return std::make_unique<ManifestClient>(std::move(base_url), key, error_kind, std::move(clock));
}

ToolManifest fetch_tool_manifest(ManifestClient& client, const std::function<bool()>& cancelled) {
  {
    // Readers share the lock, and it is released before the network is used, so a slow fetch holds
    // nobody up. Threads that miss together each fetch, and the last to finish sets the entry.
    std::shared_lock lock(client.cache_mutex_);
    if (client.cache_) {
      // The cast drops fractions: 299.9 seconds count as 299 and are still fresh, 300 are stale.
      const auto age =
          std::chrono::duration_cast<std::chrono::seconds>(client.clock_->now() - client.cache_->first)
              .count();
      // A clock that went back counts as stale: the entry's age is then unknown.
      if (age >= 0 && age < kCacheSeconds) return client.cache_->second;
    }
  }
  const std::string manifest = fetch_manifest_file(client, "manifest.json", cancelled);
  const std::string signature = fetch_manifest_file(client, "manifest.json.sig", cancelled);
  // The span below reads 64 bytes whatever the string holds, so a shorter one must stop here. A
  // signature file with a trailing newline has 65 bytes and is refused as well.
  if (signature.size() != 64) fail(client, "Malformed manifest signature");
  const auto* raw = reinterpret_cast<const std::uint8_t*>(signature.data());
  // Verified before parsing, so the JSON reader only sees bytes that match the signature.
  if (!ed25519_verify(client.key_, std::span<const std::uint8_t, 64>(raw, 64), manifest)) {
    fail(client, "Manifest signature verification failed");
  }
  ToolManifest parsed;
  try {
    parsed = parse_tool_manifest(manifest);
  } catch (const std::runtime_error& e) {
    fail(client, fmt::format("Malformed manifest JSON: {}", e.what()));
  }
  {
    std::unique_lock lock(client.cache_mutex_);
    // Replaces a stale entry. The clock is read after the downloads, so the 300 seconds run from
    // storing, not from the start of the fetch.
    client.cache_.emplace(client.clock_->now(), parsed);
  }
  return parsed;
}

std::optional<ToolRelease> manifest_release_for_platform(const ToolManifest& manifest,
                                                         std::string_view bundle, std::uint32_t major) {
  const auto by_bundle = manifest.tools.find(std::string(bundle));
  if (by_bundle == manifest.tools.end()) return std::nullopt;
  // The number is written without padding: major 9 finds the key "9" but not "09".
  const auto by_major = by_bundle->second.find(std::to_string(major));
  if (by_major == by_bundle->second.end()) return std::nullopt;
  const auto by_platform = by_major->second.find(std::string(kManifestPlatform));
  if (by_platform == by_major->second.end()) return std::nullopt;
  return by_platform->second;
}

}  // namespace quillmere
