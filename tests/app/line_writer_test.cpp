#include "host/line_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillmere {
namespace {

// Lines far larger than a pipe holds, written in many parts from two threads at once while the
// reader drains the pipe slowly, arrive whole, each part in order, no line cut by another.
TEST(LineWriter, WritesLargeLinesOfManyPartsWholeThroughAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::FILE* out = ::fdopen(ends[1], "w");
  ASSERT_NE(out, nullptr);
  host::LineWriter writer(out);

  constexpr int kLines = 6;
  constexpr int kParts = 3000;  // more than one writev takes
  auto part_text = [](int writer_id, int part) {
    return std::string(40 + part % 7, static_cast<char>('a' + writer_id)) + std::to_string(part);
  };
  auto expected_rows = [&](int writer_id) {
    std::string rows;
    for (int part = 0; part < kParts; ++part) rows += part_text(writer_id, part);
    return rows;
  };
  auto write_lines = [&](int writer_id) {
    std::vector<std::string> texts{"\""};
    for (int part = 0; part < kParts; ++part) texts.push_back(part_text(writer_id, part));
    texts.push_back("\"");
    for (int line = 0; line < kLines; ++line) {
      const std::vector<std::string_view> views(texts.begin(), texts.end());
      EXPECT_TRUE(writer.write_pair("id", Json(writer_id), "ok", host::Message::text_parts(views)));
    }
  };

  std::string received;
  std::thread reader([&] {
    char block[1000];
    for (ssize_t got; (got = ::read(ends[0], block, sizeof block)) != 0;) {
      if (got < 0) break;
      received.append(block, static_cast<std::size_t>(got));
    }
  });
  std::thread first(write_lines, 0);
  std::thread second(write_lines, 1);
  first.join();
  second.join();
  std::fclose(out);
  reader.join();
  ::close(ends[0]);

  std::vector<int> seen(2, 0);
  std::size_t at = 0;
  while (at < received.size()) {
    const std::size_t end = received.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const Json line = Json::parse(received.substr(at, end - at));
    const int writer_id = line["id"];
    ASSERT_TRUE(writer_id == 0 || writer_id == 1);
    EXPECT_EQ(line["ok"], expected_rows(writer_id));
    ++seen[static_cast<std::size_t>(writer_id)];
    at = end + 1;
  }
  EXPECT_EQ(seen, (std::vector<int>{kLines, kLines}));
}

// A line written through the stream's own buffer before stays ahead of the next one.
TEST(LineWriter, KeepsTheStreamsOrderWithBufferedText) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  ASSERT_NE(out, nullptr);
  std::fputs("before\n", out.get());
  host::LineWriter writer(out.get());
  ASSERT_TRUE(writer.write(host::Message::text_parts({"[1,", "2]"})));
  std::rewind(out.get());
  std::string text(64, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out.get()));
  EXPECT_EQ(text, "before\n[1,2]\n");
}

}  // namespace
}  // namespace quillmere
