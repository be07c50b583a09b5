#pragma once

#include <string>
#include <vector>

namespace quillmere::host {

// The platform's standard menu items; their labels, shortcuts and actions are the platform's own.
enum class PredefinedItem {
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
};

struct MenuItem {
  enum class Kind { Predefined, Custom, Separator };
  Kind kind = Kind::Separator;
  PredefinedItem predefined = PredefinedItem::About;
  // Custom items only: the id reported on activation, the label, the shortcut text ("Cmd+,").
  std::string id;
  std::string text;
  std::string accelerator;
  bool enabled = true;
  // About only: the about box's name and version.
  std::string about_name;
  std::string about_version;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> menus;
};

}  // namespace quillmere::host
