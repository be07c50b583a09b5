#pragma once

#include <string_view>

#include "host/app.h"

namespace quillmere::app {

inline constexpr std::string_view kOpenSettingsItem = "open-settings";

// The menu bar: the application menu with "Preferences…", then File, Edit, View and Window.
host::MenuBar app_menu_bar();
// Installs the menu bar and its event handler on the application.
void build_app_menu(host::App& app);
// Activation of an item of the program's own: only "open-settings" does anything.
void handle_menu_event(const host::AppHandle& app, std::string_view item_id);
void emit_open_settings(const host::AppHandle& app);

}  // namespace quillmere::app
