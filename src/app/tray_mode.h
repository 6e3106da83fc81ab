// Tray mode on a created event loop: discovery, the tray app as the loop's handler, and the exit
// status; each OS's glue makes the loop and the facilities and hands them over.
#pragma once

#include "app/command_line.h"
#include "platform/event_loop.h"
#include "tray/tray_app.h"

namespace nl::app {

inline constexpr std::string_view kNoTrayHostText =
    "Netlantern needs a desktop with a system tray host";

// Runs until the user quits or the loop is asked to exit. `platform` needs the facility and
// open_url; exit_loop is set here. Tray creation failure ends with the no-tray-host error.
EntryResult run_tray_app(platform::EventLoop<tray::TrayEvent>& loop, tray::TrayPlatform platform);

// The tray program until the user quits: event loop, discovery, tray icon. Each OS's glue
// (app/win32/entry_glue.cpp, app/linux/entry_glue.cpp) makes the loop and the facilities.
EntryResult run_tray_mode();

}  // namespace nl::app
