// Decoding a recorded TDS response of 100,000 rows x 10 mixed columns, as the client reads it:
// packet headers split off, payloads fed to the token parser, every cell decoded. Reports rows/s.
// The response is recorded from the scripted TDS peer's encoder, independent of the client.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "morvath/wire/packet.h"
#include "morvath/wire/tokens.h"
#include "peer/wire.h"

namespace {

// Encodes one result set from a JSON description into framed TDS packets, then times the client's
// token parser on those bytes. Each iteration starts a new parser, walks the packets by the length
// in their headers and counts the row tokens. A count other than kRows marks the run as failed, so
// a decoder that loses rows cannot pass for a fast one.
constexpr int kRows = 100000;

std::vector<uint8_t> record_response() {
  nlohmann::json result = {{"columns", nlohmann::json::array()}, {"rows", nlohmann::json::array()}};
  const char* types[][2] = {{"id", "bigint"},
                            {"n", "int"},
                            {"amount", "decimal(12,2)"},
                            {"ratio", "float"},
                            {"name", "nvarchar(60)"},
                            {"code", "varchar(20)"},
                            {"active", "bit"},
                            {"at", "datetime2"},
                            {"day", "date"},
                            {"ref", "uniqueidentifier"}};
  for (auto& t : types) result["columns"].push_back({{"name", t[0]}, {"type", t[1]}});
  for (int i = 0; i < kRows; ++i) {
    // Values stand in the order of the column list above, so a change to one needs the same change
    // in the other. Row 7 starts with 7, 7, "7.25" and 3.5.
    result["rows"].push_back({i, i % 1000, std::to_string(i) + ".25", i * 0.5,
                              "customer name " + std::to_string(i), "C" + std::to_string(i % 97), i % 2 == 0,
                              "2024-02-29 13:45:30.1234567", "2024-02-29",
                              "01234567-89ab-cdef-0123-456789abcdef"});
  }
  tdspeer::Out out;
  tdspeer::write_result_set(out, result);
  tdspeer::write_done(out, 0xFD, 0x10, kRows);
  return tdspeer::frame(4, out.b, 4096);
}

void BM_TdsDecode(benchmark::State& state) {
  // The library may call this function several times to settle the iteration count; being static,
  // the response is encoded on the first call alone.
  static const std::vector<uint8_t> wire = record_response();
  for (auto _ : state) {
    morvath::TdsTokenParser parser;
    size_t rows = 0;
    for (size_t off = 0; off < wire.size();) {
      std::span<const uint8_t, morvath::kTdsHeaderSize> header(wire.data() + off, morvath::kTdsHeaderSize);
      auto h = morvath::tds_parse_packet_header(header);
      // The length in the header counts the header too: a packet of 4096 bytes carries 4088 bytes
      // of payload after its 8-byte header.
      parser.feed(std::span<const uint8_t>(wire).subspan(off + morvath::kTdsHeaderSize,
                                                         h.length - morvath::kTdsHeaderSize));
      // The parser is drained after each packet but kept for the next, since a token may straddle
      // two packets. Row tokens add 1, the others 0.
      off += h.length;
      while (auto token = parser.next()) rows += std::holds_alternative<morvath::TdsRowToken>(*token);
    }
    if (rows != kRows) state.SkipWithError("the recorded response did not decode to every row");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRows, benchmark::Counter::kIsRate);
  state.counters["MiB"] = static_cast<double>(wire.size()) / (1 << 20);
}
BENCHMARK(BM_TdsDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
