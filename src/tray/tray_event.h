// The user event of the tray program's event loop, and what posts it from any thread.
#pragma once

#include <functional>
#include <string>
#include <variant>

namespace nl::tray {

struct TrayEvent {
  struct Refresh {};           // the ticker's wake-up
  struct MenuOpened {};        // the tray host is about to show the menu
  struct ResumedFromSleep {};  // the computer woke up again (Windows)
  struct MenuChosen {          // the user chose the menu item with this id
    std::string id;
  };
  std::variant<Refresh, MenuOpened, ResumedFromSleep, MenuChosen> value;
};

// Posts a TrayEvent to the event loop (through its platform::EventLoopProxy in the program, a
// fake in tests). Copies go to other threads: `post` must be callable from any of them and never
// block.
struct EventPoster {
  // False once the event loop is gone; the event is then dropped.
  std::function<bool(TrayEvent)> post;
};

}  // namespace nl::tray
