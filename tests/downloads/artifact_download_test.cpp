/*
 * Runs download_artifact_to_file against a scripted local HTTP peer and checks what it returns,
 * writes and reports. Each test scripts an answer for /a.zip, downloads into a temporary folder
 * and then looks at the byte count, the file, the collected progress or the error. The framing of
 * the answer decides whether a total length is known, which in turn decides whether percents can
 * be given. The size formatting and the choice of a download limit are tested as plain functions
 * without the peer.
 */
#include "providers/support/artifact/artifact_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "peers/http_peer.h"
#include "support/ed25519_signer.h"
#include "support/expect_app_error.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using testing::expect_app_error;

// Binary mode and a copy of the whole stream buffer keep the bytes as they are on disk, so the
// result can be compared with the body sent.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ArtifactDownloadTest : public ::testing::Test {
 protected:
  // Downloads with a cancel check that answers false and without naming a limit. Reports are
  // appended to seen, which is not emptied here, so a test that downloads twice must clear it
  // itself.
  std::optional<std::uint64_t> download(const std::string& expected) {
    return download_artifact_to_file(
        peer.base_url() + "/a.zip", dir.path() / "archive", expected, "Downloaded x 1 driver",
        AppErrorKind::DRIVER_002, [&](const DownloadProgress& p) { seen.push_back(p); },
        [] { return false; });
  }

  testing::HttpPeer peer;
  testing::TempDir dir;
  std::vector<DownloadProgress> seen;
};

TEST(DownloadProgressText, SizesInBKbAndMb) {
  // A unit changes exactly at 1024 of the one below: 1023 stays in bytes, 1024 becomes 1.0 KB, and
  // 1536 / 1024 gives 1.5 KB. MB is the largest unit, so 5 GiB reads 5120.0 MB.
  const std::tuple<std::uint64_t, std::optional<std::uint64_t>, const char*> cases[] = {
      {512, std::nullopt, "512 B"},       {1023, std::nullopt, "1023 B"},
      {1024, std::nullopt, "1.0 KB"},     {1048576, std::nullopt, "1.0 MB"},
      {1536, 1048576, "1.5 KB / 1.0 MB"}, {5ULL << 30, std::nullopt, "5120.0 MB"}};
  for (const auto& [received, total, text] : cases)
    EXPECT_EQ(format_download_progress(received, total), text);
}

TEST_F(ArtifactDownloadTest, AnExactLengthGivesPercentsOf70AndTheVerifiedFile) {
  testing::PeerResponse answer;
  answer.chunks = {std::string(1024, 'a'), std::string(1024, 'b')};
  peer.script("/a.zip", answer);
  const std::string body = answer.chunks[0] + answer.chunks[1];
  // The expected digest is passed in upper case while sha256_hex serves elsewhere as the spelling
  // of the computed one, so success here shows that letter case does not matter.
  std::string upper = testing::sha256_hex(body);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(download(upper), 2048U);
  EXPECT_EQ(read_file(dir.path() / "archive"), body);
  ASSERT_GE(seen.size(), 2U);
  EXPECT_EQ(seen[0].phase, "downloading");
  EXPECT_EQ(seen[0].percent, 0);
  EXPECT_EQ(seen[0].bytes_downloaded, 0U);
  // The start is reported without a total, even for an answer that announces its length.
  EXPECT_EQ(seen[0].bytes_total, std::nullopt);
  EXPECT_EQ(seen[0].message, "Starting download...");
  // Receiving the body accounts for 70 percent, so a complete download ends at 70 and not at 100.
  EXPECT_EQ(seen.back().percent, 70.0F);
  EXPECT_EQ(seen.back().bytes_downloaded, 2048U);
  EXPECT_EQ(seen.back().bytes_total, 2048U);
  EXPECT_EQ(seen.back().message, "Downloading... 2.0 KB / 2.0 KB");
}

TEST_F(ArtifactDownloadTest, AChunkedAnswerKeepsPercentZeroWithoutATotal) {
  testing::PeerResponse answer;
  answer.framing = testing::PeerResponse::Framing::Chunked;
  answer.chunks = {"one", "two", "three"};
  // The pause is longer than the 100 ms between reports, so a chunk that follows one is reported
  // even though the percent does not move.
  answer.chunk_delay = std::chrono::milliseconds(150);
  peer.script("/a.zip", answer);
  EXPECT_EQ(download(testing::sha256_hex("onetwothree")), 11U);
  // The start, the first chunk only when it came 100 ms after it, then each chunk after its pause.
  ASSERT_GE(seen.size(), 3U);
  ASSERT_LE(seen.size(), 4U);
  // The report before the last covers "one" and "two", 3 + 3 = 6 bytes; the last adds "three" for
  // 11.
  EXPECT_EQ(seen[seen.size() - 2].bytes_downloaded, 6U);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].percent, 0);
    EXPECT_EQ(seen[i].bytes_total, std::nullopt);
  }
  EXPECT_EQ(seen.back().message, "Downloading... 11 B");
}

// A fast download reports once per whole percent or after a pause of 100 ms, not once per chunk,
// and its last report has the last byte.
TEST_F(ArtifactDownloadTest, ProgressComesPerPercentOrPauseNotPerChunk) {
  using Framing = testing::PeerResponse::Framing;
  // The body is 4096 * 512 = 2 MiB. Spread over 70 percents, one percent is about 29959 bytes, or
  // some 58 chunks, so a report per chunk would far exceed the bound below.
  std::vector<std::string> chunks(4096, std::string(512, 'z'));
  const std::string body(4096 * 512, 'z');
  for (const Framing framing : {Framing::Exact, Framing::Chunked}) {
    // The fixture keeps reports across downloads; without this the second framing would be counted
    // together with the first.
    seen.clear();
    peer.script("/a.zip", testing::PeerResponse{.chunks = chunks, .framing = framing});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(download(testing::sha256_hex(body)), body.size());
    // Dividing durations gives a whole number: 250 ms of running time allows 2 extra reports. A
    // slow machine thus raises the bound instead of failing the test.
    const auto pauses = (std::chrono::steady_clock::now() - started) / std::chrono::milliseconds(100);
    // The start, at most one per percent of the 70, one per pause, and the last.
    EXPECT_LE(seen.size(), static_cast<std::size_t>(2 + 71 + pauses)) << seen.size();
    EXPECT_EQ(seen.back().bytes_downloaded, body.size());
    // With chunked framing the percent stays level, so equal neighbours must be accepted.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].percent, seen[i - 1].percent);
  }
}

TEST_F(ArtifactDownloadTest, AWrongDigestIsRefused) {
  peer.script("/a.zip", testing::peer_ok("payload"));
  const std::string actual = testing::sha256_hex("payload");
  // Dropping the last character leaves a true prefix of the digest, which shows that the whole
  // value must match and not merely its beginning.
  const std::string short_one = actual.substr(0, 63);
  expect_app_error([&] { download(short_one); }, AppErrorKind::DRIVER_002,
                   "Downloaded x 1 driver failed sha256 verification (expected " + short_one + ", got " +
                       actual + "); refusing to install");
}

TEST_F(ArtifactDownloadTest, StatusAndTransportFailuresHaveTheirMessages) {
  testing::PeerResponse gone;
  gone.status = 500;
  testing::PeerResponse broken;
  broken.chunks = {"abc", "def"};
  // The connection closes after "abc", so the body ends before "def" arrives.
  broken.close_after_chunks = 1;
  // Answers scripted for one path are served in order: the first download meets the 500, the
  // second the broken body.
  peer.script("/a.zip", gone);
  peer.script("/a.zip", broken);
  expect_app_error([&] { download("x"); }, AppErrorKind::DRIVER_002,
                   "Download failed with status: 500 Internal Server Error");
  try {
    download("x");
    ADD_FAILURE();
  } catch (const AppError& e) {
    // rfind with position 0 tests for a prefix. The text after it describes the transport failure
    // and is left open.
    EXPECT_EQ(e.message().rfind("Download stream error: ", 0), 0U) << e.message();
  }
}

// A body past the limit is refused, whether its length was announced, withheld (chunked, or until
// the connection closes) or understated; nothing past the limit reaches the file.
TEST_F(ArtifactDownloadTest, ABodyPastTheLimitIsRefused) {
  constexpr std::uint64_t kLimit = 4096;
  using Framing = testing::PeerResponse::Framing;
  // Together 6000 bytes against a limit of 4096. The first chunk fits by itself, so without an
  // announced length the excess shows up only during the second.
  const std::vector<std::string> over = {std::string(3000, 'a'), std::string(3000, 'b')};
  testing::PeerResponse announced{.chunks = over, .framing = Framing::Exact};
  testing::PeerResponse chunked{.chunks = over, .framing = Framing::Chunked};
  testing::PeerResponse until_close{.chunks = over, .framing = Framing::UntilClose};
  for (const auto& answer : {announced, chunked, until_close}) {
    peer.script("/a.zip", answer);
    // The digest "x" could not match either, so getting the limit's message shows that the size is
    // refused before a digest is compared.
    expect_app_error(
        [&] {
          download_artifact_to_file(
              peer.base_url() + "/a.zip", dir.path() / "archive", "x", "l", AppErrorKind::DRIVER_002,
              [](const DownloadProgress&) {}, [] { return false; }, kLimit);
        },
        AppErrorKind::DRIVER_002, "Download refused: it is larger than the limit of 4096 bytes");
    // The refusal may come before the file is created, so a missing file is accepted as well.
    if (std::filesystem::exists(dir.path() / "archive")) {
      EXPECT_LE(std::filesystem::file_size(dir.path() / "archive"), kLimit);
    }
  }
  // Exactly the limit is whole.
  peer.script("/a.zip", testing::peer_ok(std::string(kLimit, 'c')));
  // A body of exactly 4096 bytes is accepted, so the refusal starts at 4097.
  EXPECT_EQ(
      download_artifact_to_file(
          peer.base_url() + "/a.zip", dir.path() / "archive", testing::sha256_hex(std::string(kLimit, 'c')),
          "l", AppErrorKind::DRIVER_002, [](const DownloadProgress&) {}, [] { return false; }, kLimit),
      kLimit);
}

TEST(DownloadLimit, TheManifestSizeWithRoomElseTheDefault) {
  EXPECT_EQ(download_limit_for(0), kDefaultDownloadLimitBytes);
  EXPECT_EQ(download_limit_for(-1), kDefaultDownloadLimitBytes);
  // Every ordered comparison with NaN is false, so a plain test for zero or less would not catch
  // it.
  EXPECT_EQ(download_limit_for(std::numeric_limits<double>::quiet_NaN()), kDefaultDownloadLimitBytes);
  // The argument is in MiB and the shift by 20 turns it into bytes: a size of 80 allows 101 MiB,
  // which leaves 21 MiB of room.
  EXPECT_EQ(download_limit_for(80), std::uint64_t{101} << 20);
  EXPECT_GT(download_limit_for(2048), std::uint64_t{2048} << 20);
}

TEST_F(ArtifactDownloadTest, ACancelWhileTheBodyArrivesAnswersNone) {
  testing::PeerResponse slow;
  slow.chunks = {"first", "second"};
  // The long pause leaves the download waiting between the two chunks when the cancel is seen.
  slow.chunk_delay = std::chrono::seconds(30);
  peer.script("/a.zip", slow);
  bool stop = false;
  // The start report has 0 bytes and leaves stop false; the first report with data sets it. The
  // cancel therefore falls within the body, and it yields an empty result rather than an error.
  const auto result = download_artifact_to_file(
      peer.base_url() + "/a.zip", dir.path() / "archive", "x", "l", AppErrorKind::DRIVER_002,
      [&](const DownloadProgress& p) { stop = p.bytes_downloaded.value_or(0) > 0; }, [&] { return stop; });
  EXPECT_EQ(result, std::nullopt);
}

}  // namespace
}  // namespace quillmere
