// What a menu choice would do, without the modal menu: reached into the Win32 tray facility by its
// tests only (defined beside the facility's internals, in src/tray/win32/tray_facility.cpp).
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "tray/tray_facility.h"

namespace nl::tray {

// The text id behind a native command id of one of the facility's live items.
std::optional<std::string> win32_command_text_id(const TrayFacility& facility, UINT command);
// Acts as if `command` were chosen from the tray menu: the About item shows its box, any other
// item goes to the choice handler.
void win32_choose_command(TrayFacility& facility, UINT command);

}  // namespace nl::tray
