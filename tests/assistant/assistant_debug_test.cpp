/*
 * Checks the assistant's debug log: which environment values switch it on, and the exact line
 * written, captured by making a string-backed logger spdlog's default.
 */
#include "services/assistant/assistant_debug.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "support/scoped_env.h"

namespace quillmere {
namespace {

TEST(AssistantDebug, SwitchReadsTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // Unset, empty, "0" and "false" in lower or upper case mean off. Other text turns it on, even
  // "off".
  const Case cases[] = {{std::nullopt, false}, {"", false}, {"0", false},  {"false", false},
                        {"FALSE", false},      {"1", true}, {"yes", true}, {"off", true}};
  for (const Case& c : cases) {
    testing::ScopedEnv env("QUILLMERE_ASSISTANT_DEBUG", c.value);
    EXPECT_EQ(assistant_debug_enabled(), c.on) << c.value.value_or("<unset>");
  }
}

TEST(AssistantDebug, LinesAreDebugLevelAndMasked) {
  std::ostringstream out;
  const auto previous = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("assistant-debug-test",
                                                 std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  logger->set_pattern("%l %v");
  logger->set_level(spdlog::level::debug);
  spdlog::set_default_logger(logger);
  {
    // The switch is set for this block only, and the exact comparison at the end shows that the
    // call after it wrote nothing.
    testing::ScopedEnv env("QUILLMERE_ASSISTANT_DEBUG", std::string("1"));
    assistant_debug("tool result", "postgres://admin:s3cret@db/app");
  }
  assistant_debug("tool result", "not shown");
  // The default logger is global and this one writes to the local `out`, so the old one goes back
  // before the test ends.
  spdlog::set_default_logger(previous);
  EXPECT_EQ(out.str(), "debug assistant: tool result: postgres://admin:***@db/app\n");
}

}  // namespace
}  // namespace quillmere
