// The failing random source below is installed through OpenSSL's legacy method table.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "services/transfer/export_envelope.h"
#include "support/crypto/base64.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

constexpr const char* kPayload = R"({"tags":[],"groups":[],"connections":[]})";

// Seals and writes with a fresh salt and IV, so two calls with the same arguments give different
// texts.
std::string sealed_text(std::string_view payload = kPayload, std::string_view password = "pw") {
  return write_export_envelope(seal_export_payload(as_bytes(payload), password));
}

// The envelope text after `edit` changed its parsed form (written back compactly).
template <class Edit>
std::string edited(Edit edit, std::string_view payload = kPayload) {
  // Starts from an envelope that would open, so a refusal can be put down to the edit alone.
  Json envelope = Json::parse(sealed_text(payload));
  edit(envelope);
  return envelope.dump();
}

// Valid base64 for n equal bytes, for cases in which the decoded length matters and the content
// does not.
std::string base64_of_size(std::size_t n) { return base64_encode(Bytes(n, 0x5a)); }

// Fixes the member order, the two-space indent and the absence of a final newline. The base64
// fields hold arbitrary text because writing copies them without decoding or checking their
// lengths.
TEST(ExportEnvelope, WritesTheLayoutByteForByte) {
  ExportEnvelope envelope;
  envelope.version = 1;
  envelope.exported_at = "2026-05-01T12:30:00.250+00:00";
  envelope.source = "Quillmere";
  // Filled by position, so the order here must follow the declaration: algorithm, kdf, iterations,
  // salt, iv.
  envelope.encryption = {"aes-256-gcm", "pbkdf2", 100000, "c2FsdA==", "aXY="};
  envelope.data = "ZGF0YQ==";
  EXPECT_EQ(write_export_envelope(envelope),
            "{\n"
            "  \"version\": 1,\n"
            "  \"exportedAt\": \"2026-05-01T12:30:00.250+00:00\",\n"
            "  \"source\": \"Quillmere\",\n"
            "  \"encryption\": {\n"
            "    \"algorithm\": \"aes-256-gcm\",\n"
            "    \"kdf\": \"pbkdf2\",\n"
            "    \"iterations\": 100000,\n"
            "    \"salt\": \"c2FsdA==\",\n"
            "    \"iv\": \"aXY=\"\n"
            "  },\n"
            "  \"data\": \"ZGF0YQ==\"\n"
            "}");
}

TEST(ExportEnvelope, SealsWithFreshSaltAndIvAndTheWrittenConstants) {
  const ExportEnvelope first = seal_export_payload(as_bytes(kPayload), "pw");
  const ExportEnvelope second = seal_export_payload(as_bytes(kPayload), "pw");
  EXPECT_EQ(first.version, 1u);
  EXPECT_EQ(first.source, "Quillmere");
  EXPECT_EQ(first.encryption.algorithm, "aes-256-gcm");
  EXPECT_EQ(first.encryption.kdf, "pbkdf2");
  EXPECT_EQ(first.encryption.iterations, 100000u);
  EXPECT_EQ(base64_decode(first.encryption.salt).bytes.size(), 16u);
  EXPECT_EQ(base64_decode(first.encryption.iv).bytes.size(), 12u);
  // GCM adds no padding, just a 16-byte tag: the 40 bytes of kPayload become 56 bytes of data.
  EXPECT_EQ(base64_decode(first.data).bytes.size(), std::string_view(kPayload).size() + 16);
  // The time is in UTC with the offset written as +00:00, so a final Z would not match. The
  // fraction may be missing or have 3, 6 or 9 digits.
  EXPECT_TRUE(std::regex_match(
      first.exported_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << first.exported_at;
  // The payload and password are the same both times, so any difference comes from the random salt
  // and IV. Using one key and IV for two payloads would break the protection AES-GCM gives.
  EXPECT_NE(first.encryption.salt, second.encryption.salt);
  EXPECT_NE(first.encryption.iv, second.encryption.iv);
  EXPECT_NE(first.data, second.data);
}

// Zero is how OpenSSL's random functions report failure; the buffer is left untouched.
int failing_random_bytes(unsigned char*, int) { return 0; }
// Reports the source as ready, so that the failure shows up when bytes are requested and not as an
// unseeded generator.
int random_status() { return 1; }

TEST(ExportEnvelope, AFailingRandomSourceStopsTheSealing) {
  // OpenSSL keeps the pointer and does not copy the table, so the table has to be static. The
  // failing function fills both slots that deliver bytes.
  static RAND_METHOD failing{nullptr, failing_random_bytes, nullptr,
                             nullptr, failing_random_bytes, random_status};
  ASSERT_EQ(RAND_set_rand_method(&failing), 1);
  expect_app_error([] { seal_export_payload(as_bytes(kPayload), "pw"); }, AppErrorKind::ENC_001,
                   "the system random source failed; nothing was exported, try again");
  // The method table is shared by the whole process, so the normal source must be put back before
  // other tests seal anything. The next line shows that sealing works again.
  RAND_set_rand_method(RAND_OpenSSL());
  EXPECT_NO_THROW(seal_export_payload(as_bytes(kPayload), "pw"));
}

// One text to open and its expected outcome. The kind is left at its zero value and not looked at
// when the message is null.
struct OpenCase {
  const char* name;
  std::string text;
  const char* password;
  AppErrorKind kind;
  const char* message;  // null: the envelope opens
};

// Builds the cases for each stage of opening. Faults in the envelope's shape, version, base64 or
// IV length give ENC_005. A failed decryption gives ENC_002, whether the cause is the password,
// changed data or data shorter than the 16-byte tag, and all three share one message. Once
// decrypted, bytes that are not UTF-8 also give ENC_002, but a payload of the wrong shape gives
// ENC_005. Sealing a bad payload works because seal_export_payload takes any bytes.
std::vector<OpenCase> open_cases() {
  // Sixteen bytes encode to 24 characters ending in two equals signs. Removing these leaves 22
  // characters that a decoder insisting on padding must refuse.
  const std::string padded_salt = base64_of_size(16);
  std::string unpadded_salt = padded_salt;
  while (!unpadded_salt.empty() && unpadded_salt.back() == '=') unpadded_salt.pop_back();
  return {
      {"VersionZeroOpens", edited([](Json& e) { e["version"] = 0; }), "pw", {}, nullptr},
      {"VersionTwoIsNewer", edited([](Json& e) {
         // The data is broken as well, so the version message shows that the version is checked
         // before the data is decoded.
         e["version"] = 2;
         e["data"] = "not base64";
       }),
       "pw", AppErrorKind::ENC_005, "export file is from a newer version"},
      {"IvOf16Bytes", edited([](Json& e) { e["encryption"]["iv"] = base64_of_size(16); }), "pw",
       AppErrorKind::ENC_005, "IV must be 12 bytes, got 16"},
      {"BadDataBase64ComesBeforeTheIvLength", edited([](Json& e) {
         // Two faults at once fix the order: the data has to decode before the length of the IV is
         // looked at.
         e["encryption"]["iv"] = base64_of_size(16);
         e["data"] = "***";
       }),
       "pw", AppErrorKind::ENC_005, "Data base64 decode failed"},
      {"UnpaddedSalt", edited([&](Json& e) { e["encryption"]["salt"] = unpadded_salt; }), "pw",
       AppErrorKind::ENC_005, "Salt base64 decode failed"},
      {"BadIvBase64", edited([](Json& e) { e["encryption"]["iv"] = "aXY"; }), "pw", AppErrorKind::ENC_005,
       "IV base64 decode failed"},
      {"MissingKdf", edited([](Json& e) { e["encryption"].erase("kdf"); }), "pw", AppErrorKind::ENC_005,
       "malformed export file"},
      {"MissingData", edited([](Json& e) { e.erase("data"); }), "pw", AppErrorKind::ENC_005,
       "malformed export file"},
      {"NegativeVersion", edited([](Json& e) { e["version"] = -1; }), "pw", AppErrorKind::ENC_005,
       "malformed export file"},
      {"IterationsMemberIsNotRead",
       edited([](Json& e) { e["encryption"]["iterations"] = 1000; }),
       "pw",
       {},
       nullptr},
      {"OtherAlgorithmAndKdfTextsChangeNothing",
       edited([](Json& e) {
         // The two texts must be present, as the MissingKdf case shows for one of them, but their
         // content does not choose how the file is opened. The source and the export time may be
         // missing altogether, and unknown members are ignored.
         e["encryption"]["algorithm"] = "rot13";
         e["encryption"]["kdf"] = "none";
         e.erase("source");
         e.erase("exportedAt");
         e["unknown"] = {1, 2};
       }),
       "pw",
       {},
       nullptr},
      {"WrongPassword", sealed_text(), "other", AppErrorKind::ENC_002, "wrong password or corrupted data"},
      {"AlteredData", edited([](Json& e) {
         // Flipping one bit after decoding keeps the base64 valid and the length unchanged, so the
         // change is left for the authentication tag to detect.
         Bytes data = base64_decode(e["data"].get<std::string>()).bytes;
         data[0] ^= 1;
         e["data"] = base64_encode(data);
       }),
       "pw", AppErrorKind::ENC_002, "wrong password or corrupted data"},
      {"DataShorterThanTheTag", edited([](Json& e) { e["data"] = base64_of_size(15); }), "pw",
       AppErrorKind::ENC_002, "wrong password or corrupted data"},
      {"NotUtf8", sealed_text("{\"connections\":[\"\xff\"]}"), "pw", AppErrorKind::ENC_002,
       "decrypted payload is not valid UTF-8"},
      {"PayloadWithoutConnections", sealed_text(R"({"tags":[]})"), "pw", AppErrorKind::ENC_005,
       "export payload is corrupted"},
      {"PayloadNotJson", sealed_text("connections"), "pw", AppErrorKind::ENC_005,
       "export payload is corrupted"},
      {"InvalidTagElement", sealed_text(R"({"tags":[{"id":"t","label":"L"}],"connections":[]})"), "pw",
       AppErrorKind::ENC_005, "export payload is corrupted"},
      {"RepeatedMemberInATag",
       sealed_text(R"({"tags":[{"id":"t","id":"u","label":"L","color":"c"}],"connections":[]})"), "pw",
       AppErrorKind::ENC_005, "export payload is corrupted"},
      {"RepeatedMemberInAGroup",
       sealed_text(R"({"groups":[{"id":"g","name":"A","name":"B","order":1}],"connections":[]})"), "pw",
       AppErrorKind::ENC_005, "export payload is corrupted"},
      {"RepeatedConnectionsMember", sealed_text(R"({"connections":[],"connections":[]})"), "pw",
       AppErrorKind::ENC_005, "export payload is corrupted"},
      {"EmptyPasswordOpensWhatItSealed", sealed_text(kPayload, ""), "", {}, nullptr},
      {"EmptyPasswordSealedNeedsTheEmptyPassword", sealed_text(kPayload, ""), "x", AppErrorKind::ENC_002,
       "wrong password or corrupted data"},
  };
}

// Cases with two faults are the ones that prove the order, since the message tells which check ran
// first.
TEST(ExportEnvelope, OpeningChecksInOrder) {
  for (const OpenCase& c : open_cases()) {
    SCOPED_TRACE(c.name);
    if (!c.message) {
      EXPECT_NO_THROW(open_export_envelope(c.text, c.password));
    } else {
      expect_app_error([&] { open_export_envelope(c.text, c.password); }, c.kind, c.message);
    }
  }
}

TEST(ExportEnvelope, TheEnvelopeTextIsStrict) {
  const std::string text = sealed_text();
  // Dropping the opening brace and putting a new start in front gives an envelope with version
  // twice. Both values are valid, so the repetition itself is what must be refused.
  const std::string repeated = "{\"version\": 1, " + text.substr(1);
  const std::string cases[] = {text + " x", repeated, "", "[]", "not json"};
  for (const auto& bad : cases) {
    // The texts are long and differ in each run, so the trace shows just the first 40 characters.
    SCOPED_TRACE(bad.substr(0, 40));
    expect_app_error([&] { open_export_envelope(bad, "pw"); }, AppErrorKind::ENC_005,
                     "malformed export file");
  }
  // Whitespace after the closing brace is allowed, unlike the extra x in the first case, so a file
  // with a final newline still opens.
  EXPECT_NO_THROW(open_export_envelope(text + " \n\t", "pw"));
}

// Connections are kept as raw JSON, so the number 42 and an empty object pass through unchecked.
// Tags and groups are read into typed records, where the unknown member extra is ignored and a
// null parentId counts as absent.
TEST(ExportEnvelope, PayloadConnectionsStayGenericAndTheLaterRepeatedMemberCounts) {
  const ImportPayload payload = open_export_envelope(
      sealed_text(R"({"connections":[42,{"name":"a","name":"b","config":{"host":"x","host":"y"}},{}],)"
                  R"("tags":[{"id":"t","label":"L","color":"c","extra":1}],)"
                  R"("groups":[{"id":"g","name":"G","order":-3,"parentId":null}]})"),
      "pw");
  ASSERT_EQ(payload.connections.size(), 3u);
  EXPECT_EQ(payload.connections[0], 42);
  // The later value wins at both depths, b for name and y for host. The same repetition inside a
  // tag or a group makes the whole payload fail, as the opening cases show.
  EXPECT_EQ(payload.connections[1].dump(), R"({"name":"b","config":{"host":"y"}})");
  ASSERT_EQ(payload.tags.size(), 1u);
  EXPECT_EQ(payload.tags[0].label, "L");
  ASSERT_EQ(payload.groups.size(), 1u);
  EXPECT_EQ(payload.groups[0].order, -3);
  EXPECT_FALSE(payload.groups[0].parent_id);
}

// Tags and groups may be left out and then come back empty, while a payload without connections is
// refused in the cases above.
TEST(ExportEnvelope, APayloadOfOnlyConnectionsHasEmptyTagsAndGroups) {
  const ImportPayload payload = open_export_envelope(sealed_text(R"({"connections":[]})"), "pw");
  EXPECT_TRUE(payload.tags.empty());
  EXPECT_TRUE(payload.groups.empty());
  EXPECT_TRUE(payload.connections.empty());
}

}  // namespace
}  // namespace quillmere::testing
