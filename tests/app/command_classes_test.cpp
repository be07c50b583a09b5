#include "app/command_classes.h"

#include <gtest/gtest.h>

#include "app/command_set.h"

namespace quillmere {
namespace {

// A command added without a class fails here: its class says how it may reach a provider.
TEST(CommandClasses, EveryCommandOfTheSetHasAClass) {
  for (const std::string& name : app::build_command_table().names()) {
    EXPECT_TRUE(app::command_class(name).has_value()) << name << " has no class in app/command_classes.cpp";
  }
}

}  // namespace
}  // namespace quillmere
