/*
 * Tests the signed tool manifest from download to lookup against a local HTTP peer. A fetch asks
 * for manifest.json and then manifest.json.sig, verifies the signature over the exact bytes,
 * parses the JSON strictly and keeps the result for 300 seconds. Most cases break one of these
 * steps and leave the others valid, so the expected message shows which step refused. A manual
 * clock drives the cache, so no test has to wait for it to expire.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "peers/http_peer.h"
#include "providers/support/manifest/tool_manifest.h"
#include "support/crypto/base64.h"
#include "support/ed25519_signer.h"
#include "support/expect_app_error.h"
#include "support/manual_clock.h"

namespace quillmere {
namespace {

using testing::expect_app_error;

// The keys "23" and "023" would be the same number if they were parsed, so a lookup of 23 shows
// that keys are compared as text. The unknown members "extra" and "note" must be ignored, sizeMb
// may be whole or fractional, and an empty binaries list is valid as long as the field is there.
constexpr const char* kManifest = R"({
  "schemaVersion": 1,
  "extra": true,
  "tools": {
    "oracle-instantclient": {
      "23": {"macos-arm64": {"url": "https://x/ic.zip", "sha256": "AB", "sizeMb": 80, "format": "zip",
                             "binaries": ["libclntsh.dylib"], "note": "ignored"},
             "linux-x64": {"url": "https://x/l.tgz", "sha256": "cd", "sizeMb": 1.5, "format": "tgz", "binaries": []}},
      "023": {"macos-arm64": {"url": "https://x/old.zip", "sha256": "ef", "sizeMb": 1, "format": "zip", "binaries": ["a"]}}
    }
  }
})";

// googletest builds a new fixture for each test, so the peer, the key pair, the clock and the
// recorded requests start afresh. Clients made by client() share the clock with the fixture, which
// lets a test move time under a live client.
class ManifestClientTest : public ::testing::Test {
 protected:
  // Serves `manifest` with `signature` (a valid one unless given) under /drivers/oracle-instantclient.
  void serve(const std::string& manifest, std::optional<std::string> signature = std::nullopt) {
    peer.script("/drivers/oracle-instantclient/manifest.json", testing::peer_ok(manifest));
    // The signature is served as raw bytes, not as text, and covers the manifest exactly as sent.
    // Passing one explicitly lets a test serve a pair that does not match.
    peer.script("/drivers/oracle-instantclient/manifest.json.sig",
                testing::peer_ok(signature.value_or(signer.sign(manifest))));
  }
  std::unique_ptr<ManifestClient> client(const std::string& suffix = "") {
    return new_manifest_client(peer.base_url() + "/drivers/oracle-instantclient" + suffix,
                               signer.public_key(), AppErrorKind::DRIVER_002, clock);
  }
  void expect_fetch_error(const std::string& message) {
    // A new client has an empty cache, so the fetch must go to the peer and can't be answered from
    // an earlier success.
    auto c = client();
    expect_app_error([&] { fetch_tool_manifest(*c); }, AppErrorKind::DRIVER_002, message);
  }

  testing::HttpPeer peer;
  testing::Ed25519Signer signer;
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
};

TEST_F(ManifestClientTest, AValidPairGivesTheReleaseForThePlatform) {
  serve(kManifest);
  auto c = client();
  const ToolManifest manifest = fetch_tool_manifest(*c);
  EXPECT_EQ(manifest.schema_version, 1U);
  // No platform is passed in; the values expected below are those of the macos-arm64 entry.
  const auto release = manifest_release_for_platform(manifest, "oracle-instantclient", 23);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->url, "https://x/ic.zip");
  // The digest keeps the upper case of the manifest; parsing does not normalise it.
  EXPECT_EQ(release->sha256, "AB");
  EXPECT_EQ(release->size_mb, 80.0);
  EXPECT_EQ(release->format, ArchiveFormat::Zip);
  EXPECT_EQ(release->binaries, std::vector<std::string>{"libclntsh.dylib"});
  // 19 exists only as "023"-style padding nowhere; 23 never matches "023".
  EXPECT_FALSE(manifest_release_for_platform(manifest, "oracle-instantclient", 19));
  EXPECT_FALSE(manifest_release_for_platform(manifest, "other", 23));
  const auto requests = peer.requests();
  // One uncached fetch costs two requests, the manifest first. The counts in later tests build on
  // this.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].path, "/drivers/oracle-instantclient/manifest.json");
  EXPECT_EQ(requests[1].path, "/drivers/oracle-instantclient/manifest.json.sig");
  EXPECT_EQ(requests[0].method, "GET");
}

// A manifest is a few kilobytes: one past 1 MiB is refused before it is held, whether its length
// is announced or not.
TEST_F(ManifestClientTest, AManifestPast1MiBIsRefusedUnread) {
  // The shift binds tighter than the bitwise or, so this is 1048576 | 1 = 1048577 spaces, one byte
  // past the bound.
  const std::string huge(std::size_t{1} << 20 | 1, ' ');
  using Framing = testing::PeerResponse::Framing;
  for (const Framing framing : {Framing::Exact, Framing::Chunked}) {
    // Exact framing announces the 1048577 bytes in the head, so the length alone can give it away.
    // Chunked framing announces nothing, so the excess shows up only by counting what arrives.
    peer.script(
        "/drivers/oracle-instantclient/manifest.json",
        testing::PeerResponse{.chunks = {huge.substr(0, 4096), huge.substr(4096)}, .framing = framing});
    expect_fetch_error(
        "The download service's manifest.json is larger than 1 MiB, more than any manifest; it was not read. "
        "Try again later, or report it to the service.");
  }
  // Refused before its signature was even asked for.
  for (const auto& request : peer.requests())
    EXPECT_EQ(request.path, "/drivers/oracle-instantclient/manifest.json");
  // Just within the bound it is read and checked as ever.
  const std::string padded =
      std::string(kManifest) + std::string((std::size_t{1} << 20) - std::strlen(kManifest), ' ');
  // The padding brings the text to exactly 1048576 bytes, so the bound itself is still allowed.
  // Trailing spaces are legal JSON, and the signature is made over the padded text.
  serve(padded);
  auto c = client();
  EXPECT_EQ(fetch_tool_manifest(*c).schema_version, 1U);
}

TEST_F(ManifestClientTest, TrailingSlashesAskForTheSamePaths) {
  serve(kManifest);
  for (const char* suffix : {"/", "//"}) {
    auto c = client(suffix);
    fetch_tool_manifest(*c);
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // accepts both the manifest and its .sig path. A slash left over from the suffix would give
  // "//manifest.json" and fail it.
  for (const auto& r : peer.requests())
    EXPECT_EQ(r.path.rfind("/drivers/oracle-instantclient/manifest.json", 0), 0U) << r.path;
  // Two clients with separate caches make two requests each.
  EXPECT_EQ(peer.requests().size(), 4U);
}

TEST_F(ManifestClientTest, SignaturesOfTheWrongShapeAreMalformed) {
  // An Ed25519 signature is 64 raw bytes. The cases are 63 bytes, 65 bytes, 128 hex digits and the
  // base64 text, so the length alone rules each of them out, and the message differs from that of
  // a failed verification.
  const std::string good = signer.sign(kManifest);
  std::string hex;
  // Going through unsigned char keeps each byte in 0 to 255 and thus at two digits; a signed char
  // could be negative and print a minus sign.
  for (unsigned char c : good) hex += fmt::format("{:02x}", c);
  const std::string cases[] = {
      good.substr(0, 63), good + "x", hex,
      base64_encode(ByteView(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()))};
  for (const auto& signature : cases) {
    // A peer per case keeps the answers scripted for one signature from being served to the next.
    testing::HttpPeer fresh;
    fresh.script("/m/manifest.json", testing::peer_ok(kManifest));
    fresh.script("/m/manifest.json.sig", testing::peer_ok(signature));
    auto c =
        new_manifest_client(fresh.base_url() + "/m", signer.public_key(), AppErrorKind::DRIVER_002, clock);
    expect_app_error([&] { fetch_tool_manifest(*c); }, AppErrorKind::DRIVER_002,
                     "Malformed manifest signature");
  }
}

TEST_F(ManifestClientTest, OneMoreByteFailsVerification) {
  // The extra newline changes nothing in the JSON, so the signature check is what has to refuse
  // it.
  serve(std::string(kManifest) + "\n", signer.sign(kManifest));
  expect_fetch_error("Manifest signature verification failed");
}

TEST_F(ManifestClientTest, AnotherKeyFailsVerification) {
  testing::Ed25519Signer other;
  // Shape and signed bytes are both right here; only the key differs.
  serve(kManifest, other.sign(kManifest));
  expect_fetch_error("Manifest signature verification failed");
}

TEST_F(ManifestClientTest, KeysThatAreNoCurvePointAreRefused) {
  // Ed25519 keys store y in little-endian order, so byte 0 is the lowest. The top bit of byte 31
  // is not part of y but holds the sign of x.
  std::array<std::uint8_t, 32> y2{};
  y2[0] = 2;  // y = 2: (y² − 1)/(d·y² + 1) is no square, though OpenSSL 3.0 takes it
  std::array<std::uint8_t, 32> too_big{};
  too_big.fill(0xff);
  // 0x7f leaves the sign bit clear and sets the 255 bits of y. With p = 2^255 − 19, that y is 18
  // above p and so not a reduced coordinate.
  too_big[31] = 0x7f;  // y = 2^255 − 1 ≥ p
  std::array<std::uint8_t, 32> zero_x_negative{};
  zero_x_negative[0] = 1;
  zero_x_negative[31] = 0x80;  // y = 1 gives x = 0, which has no negative form
  for (const auto& key : {y2, too_big, zero_x_negative}) {
    // The key is checked when the client is made, before any request. The error carries the kind
    // given by the caller, which is why BACKUP_010 is used here and DRIVER_002 below.
    expect_app_error([&] { new_manifest_client("https://x", key, AppErrorKind::BACKUP_010, clock); },
                     AppErrorKind::BACKUP_010, "Invalid CLI-tools public key");
  }
  const std::vector<std::uint8_t> short_key(31, 1);
  expect_app_error([&] { new_manifest_client("https://x", short_key, AppErrorKind::DRIVER_002, clock); },
                   AppErrorKind::DRIVER_002, "Invalid CLI-tools public key");
  std::array<std::uint8_t, 32> identity{};
  identity[0] = 1;  // y = 1, x = 0: a point (the neutral one)
  EXPECT_NO_THROW(new_manifest_client("https://x", identity, AppErrorKind::DRIVER_002, clock));
  EXPECT_NO_THROW(new_manifest_client("https://x", signer.public_key(), AppErrorKind::DRIVER_002, clock));
}

TEST_F(ManifestClientTest, TheShapeIsStrict) {
  // Each text is served with a valid signature, so the refusal must come from the parser. The
  // second of each pair is just the start of the message, as more detail may follow it.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"schemaVersion":1,"tools":{"b":{"1":{"p":{"url":"u","sha256":"s","sizeMb":1,"format":"rar","binaries":[]}}}}})",
       "Malformed manifest JSON: unknown variant `rar`, expected `zip` or `tgz`"},
      {R"({"schemaVersion":1,"tools":{"b":{"1":{"p":{"url":"u","sha256":"s","sizeMb":1,"format":"zip"}}}}})",
       "Malformed manifest JSON: missing field `binaries`"},
      {R"({"schemaVersion":1,"schemaVersion":2,"tools":{}})",
       "Malformed manifest JSON: duplicate field `schemaVersion`"},
      {R"({"schemaVersion":1,"tools":{}} x)", "Malformed manifest JSON: trailing characters"},
      {R"({"tools":{}})", "Malformed manifest JSON: missing field `schemaVersion`"},
  };
  for (const auto& [text, prefix] : cases) {
    testing::HttpPeer fresh;
    fresh.script("/m/manifest.json", testing::peer_ok(text));
    fresh.script("/m/manifest.json.sig", testing::peer_ok(signer.sign(text)));
    auto c =
        new_manifest_client(fresh.base_url() + "/m", signer.public_key(), AppErrorKind::DRIVER_002, clock);
    try {
      fetch_tool_manifest(*c);
      ADD_FAILURE() << text;
    } catch (const AppError& e) {
      EXPECT_EQ(e.message().rfind(prefix, 0), 0U) << e.message();
    }
  }
  // Surrounding whitespace, extra members and any schema version are fine.
  for (const char* text :
       {" \n{\"schemaVersion\":0,\"tools\":{},\"x\":1}\n ", "{\"schemaVersion\":99,\"tools\":{}}"}) {
    testing::HttpPeer fresh;
    fresh.script("/m/manifest.json", testing::peer_ok(text));
    fresh.script("/m/manifest.json.sig", testing::peer_ok(signer.sign(text)));
    auto c =
        new_manifest_client(fresh.base_url() + "/m", signer.public_key(), AppErrorKind::DRIVER_002, clock);
    EXPECT_NO_THROW(fetch_tool_manifest(*c)) << text;
  }
}

TEST_F(ManifestClientTest, ACachedManifestServesUntil300WholeSeconds) {
  serve(kManifest);
  auto c = client();
  fetch_tool_manifest(*c);
  // 299.9 s must still count as inside the window; rounding up to 300 would refetch too early. The
  // request count stays at the two of the first fetch.
  clock->advance(std::chrono::milliseconds(299'900));
  fetch_tool_manifest(*c);
  EXPECT_EQ(peer.requests().size(), 2U);
  clock->advance(std::chrono::milliseconds(100));  // 300.0 s
  fetch_tool_manifest(*c);
  EXPECT_EQ(peer.requests().size(), 4U);
}

TEST_F(ManifestClientTest, AFailedFetchKeepsTheCache) {
  serve(kManifest);
  testing::PeerResponse missing;
  missing.status = 404;
  peer.script("/drivers/oracle-instantclient/manifest.json", missing);
  auto c = client();
  fetch_tool_manifest(*c);  // the first answer, then 404 for ever
  clock->advance(std::chrono::seconds(300));
  expect_app_error([&] { fetch_tool_manifest(*c); }, AppErrorKind::DRIVER_002,
                   "Manifest fetch failed with status: 404 Not Found");
  // The clock now stands 299 s after the successful store. Had the failed fetch cleared the cache,
  // this call would go to the peer, meet the 404 and throw.
  clock->advance(std::chrono::seconds(-1));  // back inside the window of the first store
  const ToolManifest cached = fetch_tool_manifest(*c);
  EXPECT_TRUE(manifest_release_for_platform(cached, "oracle-instantclient", 23));
}

TEST_F(ManifestClientTest, TransportFailuresAndUnsafeAddressesAreFetchFailures) {
  // The address is accepted when the client is made and refused at the fetch, where the HTTP
  // client's error is put behind the manifest prefix. The message names the origin and leaves out
  // the path /x.
  auto insecure =
      new_manifest_client("http://downloads.example/x", signer.public_key(), AppErrorKind::DRIVER_002, clock);
  expect_app_error([&] { fetch_tool_manifest(*insecure); }, AppErrorKind::DRIVER_002,
                   "Manifest fetch failed: Refusing to fetch from http://downloads.example: only https "
                   "addresses are allowed");
  testing::PeerResponse broken;
  broken.chunks = {"{\"sch"};
  // The peer sends 5 of the 500 bytes announced and closes. The head has already arrived by then,
  // so the message says "read failed" where a failure before the head says "fetch failed".
  broken.declared_length = 500;
  broken.close_after_chunks = 1;
  peer.script("/drivers/oracle-instantclient/manifest.json", broken);
  auto c = client();
  try {
    fetch_tool_manifest(*c);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message().rfind("Manifest read failed: ", 0), 0U) << e.message();
  }
}

}  // namespace
}  // namespace quillmere
