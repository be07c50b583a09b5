// The download pipeline against the stock tools on the same 200 MB archive from the loopback peer:
// our streamed download with SHA-256 on the fly, the tgz extraction and the staged install, then
// `curl -o`, `sha256sum` and `tar -x` one after the other. Run: build/bench/bench_driver_download.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "peers/http_peer.h"
#include "providers/support/artifact/archive_extract.h"
#include "providers/support/artifact/artifact_download.h"
#include "providers/support/artifact/bundle_install.h"
#include "providers/support/artifact/unique_dir.h"
#include "support/archive_builder.h"
#include "support/ed25519_signer.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;

constexpr std::size_t kPayloadBytes = 200u << 20;
constexpr std::size_t kChunkBytes = 1u << 20;

// One peer and one archive for every benchmark of the run.
struct Fixture {
  testing::HttpPeer peer;
  std::string url;
  std::string sha256;

  Fixture() {
    // Random bytes do not compress, so the archive is as large as its payload.
    std::string payload(kPayloadBytes, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= payload.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(payload.data() + i, &word, 8);
    }
    std::string archive = testing::build_tgz({{"bundle/", "", testing::ArchiveEntry::Kind::Directory, 0755},
                                              {"bundle/payload.bin", std::move(payload)}});
    sha256 = testing::sha256_hex(archive);
    testing::PeerResponse answer;
    for (std::size_t at = 0; at < archive.size(); at += kChunkBytes)
      answer.chunks.push_back(archive.substr(at, kChunkBytes));
    peer.script("/bundle.tgz", std::move(answer));
    url = peer.base_url() + "/bundle.tgz";
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_QuillmereDownloadHashInstall(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    WorkDir work;
    const fs::path archive = work.path() / "tools.tgz";
    download_artifact_to_file(
        f.url, archive, f.sha256, "bench", AppErrorKind::BACKUP_010, [](const DownloadProgress&) {},
        [] { return false; });
    fs::create_directories(work.path() / "extracted");
    extract_tar_gz(archive, work.path() / "extracted", AppErrorKind::BACKUP_010);
    install_tool_bundle(work.path() / "tools" / "bundle-1", work.path() / "extracted", {"payload.bin"},
                        AppErrorKind::BACKUP_010);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
}

void BM_CurlSha256sumTar(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    WorkDir work;
    const std::string dir = work.path().string();
    const std::string command = fmt::format(
        "curl -s -o {0}/tools.tgz '{1}' && sha256sum {0}/tools.tgz > /dev/null && mkdir {0}/x && tar -xzf "
        "{0}/tools.tgz -C {0}/x",
        dir, f.url);
    if (std::system(command.c_str()) != 0) state.SkipWithError("the stock tools failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
}

BENCHMARK(BM_QuillmereDownloadHashInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlSha256sumTar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
