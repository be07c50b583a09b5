/*
 * Describes the application's menu bar as data and reacts to the one item that is the program's
 * own. Predefined items are named by kind only, with no id or handler set here. Preferences
 * carries an id instead, which comes back to the menu handler on activation and is turned into an
 * event for the user interface.
 */
#include "app/menus.h"

#include <nlohmann/json.hpp>

#include "build_config.h"

namespace quillmere::app {
namespace {

using host::MenuItem;
using host::PredefinedItem;

MenuItem predefined(PredefinedItem item) {
  MenuItem out;
  out.kind = MenuItem::Kind::Predefined;
  out.predefined = item;
  return out;
}

// Relies on a default-constructed MenuItem being a separator, so a change to its default kind
// would alter the menus.
MenuItem separator() { return MenuItem{}; }

}  // namespace

host::MenuBar app_menu_bar() {
  MenuItem about = predefined(PredefinedItem::About);
  about.about_name = build_config::kProductName;
  about.about_version = build_config::kVersion;

  MenuItem preferences;
  preferences.kind = MenuItem::Kind::Custom;
  // The same constant is compared in handle_menu_event; the two must stay equal or the item does
  // nothing.
  preferences.id = std::string(kOpenSettingsItem);
  preferences.text = "Preferences\u2026";
  preferences.accelerator = "Cmd+,";

  host::MenuBar bar;
  bar.menus.push_back({build_config::kProductName,
                       {about, separator(), preferences, separator(), predefined(PredefinedItem::Services),
                        separator(), predefined(PredefinedItem::Hide), predefined(PredefinedItem::HideOthers),
                        predefined(PredefinedItem::ShowAll), separator(), predefined(PredefinedItem::Quit)}});
  bar.menus.push_back({"File", {predefined(PredefinedItem::CloseWindow)}});
  bar.menus.push_back({"Edit",
                       {predefined(PredefinedItem::Undo), predefined(PredefinedItem::Redo), separator(),
                        predefined(PredefinedItem::Cut), predefined(PredefinedItem::Copy),
                        predefined(PredefinedItem::Paste), predefined(PredefinedItem::SelectAll)}});
  bar.menus.push_back({"View", {predefined(PredefinedItem::Fullscreen)}});
  bar.menus.push_back({"Window", {predefined(PredefinedItem::Minimize)}});
  return bar;
}

void build_app_menu(host::App& app) { app.set_menu(app_menu_bar(), handle_menu_event); }

void handle_menu_event(const host::AppHandle& app, std::string_view item_id) {
  // Any other id is ignored without an error.
  if (item_id == kOpenSettingsItem) emit_open_settings(app);
}

// The event carries no data, hence the null payload; its name alone is the message, so listeners
// must use exactly this text.
void emit_open_settings(const host::AppHandle& app) { app.emit("menu:open-settings", nullptr); }

}  // namespace quillmere::app
