// The About box the tray menu's About item opens: a message box with the program's icon.
#pragma once

#include <windows.h>

#include "tray/tray_facility.h"

namespace nl::tray {

// Modal: returns when the user closes the box.
void show_about_box(HWND owner, const AboutMetadata& about);

}  // namespace nl::tray
