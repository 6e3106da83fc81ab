#include "tray/menu_model.h"

namespace nl::tray {

// The icon and its menu live on the session bus: without a host for them there is no tray.
const std::string_view kAboutRequirement =
    "Requires a desktop with a system tray (StatusNotifierItem host).";

}  // namespace nl::tray
