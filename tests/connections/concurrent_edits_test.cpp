// Edits of one connection arriving at once, as parallel requests do: none may undo another.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "catalogue_fixture.h"
#include "support/error/app_error_format.h"

namespace quillmere::testing {
namespace {

constexpr int kRounds = 20;
constexpr int kEdits = 50;

class ConcurrentEdits : public CatalogueTest {
 protected:
  // Runs the edits at once, each on a thread of its own, and answers the first failure ("" when none).
  static std::string run_at_once(const std::vector<std::function<void()>>& edits) {
    std::vector<std::string> failures(edits.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < edits.size(); ++i) {
      threads.emplace_back([&, i] {
        try {
          edits[i]();
        } catch (const AppError& e) {
          failures[i] = app_error_fmt(e);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) {
      if (!failure.empty()) return failure;
    }
    return "";
  }
};

TEST_F(ConcurrentEdits, EveryFavoriteToggleCounts) {
  const std::string id = service_.create(pg_form("Fav")).id;
  for (int round = 0; round < kRounds; ++round) {
    // An odd number of toggles flips the mark.
    std::vector<std::function<void()>> edits(kEdits - 1, [&] { service_.toggle_favorite(id); });
    ASSERT_EQ(run_at_once(edits), "");
    ASSERT_EQ(service_.get(id)->favorite, round % 2 == 0) << "round " << round;
  }
}

// A new password from an update, a colour and notes from patches: each is kept whatever the order.
TEST_F(ConcurrentEdits, PatchesKeepANewPasswordAndEachOther) {
  const std::string id = service_.create(pg_form("Edited")).id;
  for (int round = 0; round < kRounds; ++round) {
    const std::string color = "c" + std::to_string(round);
    const std::string notes = "n" + std::to_string(round);
    const std::string password = "pw" + std::to_string(round);
    const ConnectionFormData update =
        form(R"({"name":"Edited","type":"postgresql","color":")" + color + R"(","notes":")" + notes +
             R"(","config":{"type":"postgresql","host":"db.local","port":5432,"database":"app",)"
             R"("auth":{"type":"password","username":"app","password":")" +
             password + R"("}}})");
    ConnectionPatchData color_patch;
    color_patch.color = color;
    ConnectionPatchData notes_patch;
    notes_patch.notes = notes;
    std::vector<std::function<void()>> edits{[&] { service_.update(id, update); }};
    for (int i = 1; i < kEdits; ++i) {
      edits.push_back([&, i] { service_.patch(id, i % 2 ? color_patch : notes_patch); });
    }
    ASSERT_EQ(run_at_once(edits), "");
    const auto stored = service_.get_for_secret_use(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->config.auth->password, password) << "round " << round;
    EXPECT_EQ(stored->color, color) << "round " << round;
    EXPECT_EQ(stored->notes, notes) << "round " << round;
  }
}

}  // namespace
}  // namespace quillmere::testing
