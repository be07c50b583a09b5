#include "providers/backup_restore/utils/progress.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmere {
namespace {

// The tracker holds atomics, so it is made in place.
std::unique_ptr<ProgressTracker> make_tracker(TableNameRule rule, std::map<std::string, std::uint64_t> sizes,
                                              std::filesystem::path output = "/nonexistent/qm-output") {
  auto tracker = std::make_unique<ProgressTracker>();
  tracker->name_rule = std::move(rule);
  tracker->output_path = std::move(output);
  tracker->started = std::chrono::steady_clock::now();
  tracker->marker = "dumping contents of table";
  for (const auto& [name, size] : sizes) tracker->total_bytes += size;
  tracker->total_objects = static_cast<std::uint32_t>(sizes.size());
  tracker->table_sizes = std::move(sizes);
  return tracker;
}

TEST(Progress, SizeWeighted) {
  auto tracker_owner = make_tracker(DoubleQuoted{}, {{"public.a", 250}, {"public.b", 750}});
  auto& tracker = *tracker_owner;
  auto first = process_progress_line(tracker, "pg_dump: dumping contents of table \"public.a\"");
  EXPECT_FLOAT_EQ(first.percent, 28.5f);
  EXPECT_EQ(first.objects_completed, 1u);
  EXPECT_EQ(first.objects_total, 2u);
  EXPECT_EQ(first.bytes_processed, 0u);  // no output file yet
  auto unknown = process_progress_line(tracker, "pg_dump: dumping contents of table \"public.zz\"");
  EXPECT_FLOAT_EQ(unknown.percent, 28.5f);
  EXPECT_EQ(unknown.objects_completed, 2u);
  auto last = process_progress_line(tracker, "pg_dump: dumping contents of table \"public.b\"");
  EXPECT_FLOAT_EQ(last.percent, 99.0f);
}

TEST(Progress, CountCurveWithoutSizes) {
  auto tracker_owner = make_tracker(DoubleQuoted{}, {});
  auto& tracker = *tracker_owner;
  EXPECT_EQ(process_progress_line(tracker, "pg_dump: reading schemas").percent, 0.0f);
  float first = process_progress_line(tracker, "dumping contents of table \"x\"").percent;
  EXPECT_NEAR(first, 22.846f, 0.01);
  float tenth = 0;
  for (int i = 0; i < 9; ++i)
    tenth = process_progress_line(tracker, "dumping contents of table \"x\"").percent;
  EXPECT_FLOAT_EQ(tenth, 74.25f);
  EXPECT_FALSE(process_progress_line(tracker, "x").objects_total.has_value());
  EXPECT_EQ(restore_percent(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(restore_percent(3, 4), 75.0f);
  EXPECT_FLOAT_EQ(restore_percent(5, 4), 99.0f);
}

TEST(Progress, NameRules) {
  EXPECT_EQ(text_between("one \" quote", '"'), std::nullopt);
  EXPECT_EQ(text_between("a `t` b `u`", '`'), "t");
  auto after_owner = make_tracker(AfterPrefix{"writing"}, {{"orders", 100}, {"sales", 100}});
  auto& after = *after_owner;
  after.marker = "writing";
  EXPECT_FLOAT_EQ(process_progress_line(after, "writing sales.orders to archive").percent, 52.0f);
  EXPECT_FLOAT_EQ(process_progress_line(after, "writing sales to archive").percent, 52.0f);
  auto back_owner = make_tracker(Backquoted{}, {{"t", 10}});
  auto& back = *back_owner;
  back.marker = "Retrieving table structure for table";
  EXPECT_FLOAT_EQ(process_progress_line(back, "-- Retrieving table structure for table `t`...").percent,
                  99.0f);
}

TEST(Progress, BytesOfFileOrDirectory) {
  testing::TempDir dir;
  dir.write_file("out/a", "12345");
  dir.write_file("out/b", "123");
  dir.write_file("out/sub/c", "1234567");
  auto as_dir_owner = make_tracker(DoubleQuoted{}, {}, dir.path() / "out");
  auto& as_dir = *as_dir_owner;
  as_dir.output_is_dir = true;
  EXPECT_EQ(process_progress_line(as_dir, "line").bytes_processed, 8u);
  auto file_owner = make_tracker(DoubleQuoted{}, {}, dir.path() / "out" / "a");
  auto& file = *file_owner;
  EXPECT_EQ(process_progress_line(file, "line").bytes_processed, 5u);
}

}  // namespace
}  // namespace quillmere
