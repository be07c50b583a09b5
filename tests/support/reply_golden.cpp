#include "support/reply_golden.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "domain/database/query_result_text.h"

namespace quillmere::testing {
namespace {

std::filesystem::path golden_path(const std::string& name) {
  return std::filesystem::path(QM_SOURCE_DIR) / "tests" / "fixtures" / "replies" / name;
}

std::string digest_line(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out = std::to_string(text.size()) + " ";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out + "\n";
}

}  // namespace

std::string result_reply_text(QueryResult result) {
  if (result.execution_time) result.execution_time = 0;
  return write_query_result_text(result) + "\n";
}

void expect_reply_golden(const std::string& name, std::string_view text, bool digest_only) {
  const std::string expected_form = digest_only ? digest_line(text) : std::string(text);
  const auto path = golden_path(name);
  if (const char* write = std::getenv("QM_WRITE_GOLDEN"); write && std::string(write) == "1") {
    std::ofstream(path, std::ios::binary) << expected_form;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << path << " (QM_WRITE_GOLDEN=1 writes it)";
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(golden.str(), expected_form) << "reply text differs from " << path;
}

}  // namespace quillmere::testing
