// Paints a picture of the tray menu with the toolkit from the menu's own rows: grey header, the
// placeholder or one row per site in a list region of fixed height, a separator, and the three
// fixed items. Holds no state.
#pragma once

#include <functional>
#include <vector>

#include "discovery/site.h"

namespace nl::gui {
class Ui;
}

namespace nl::preview {

// Painter constants, in points.
inline constexpr float kHeaderTextSize = 12;
inline constexpr float kSiteRowTextSize = 14;
inline constexpr float kSpaceBelowList = 80;
inline constexpr float kListMaxHeightFloor = 30;
inline constexpr float kListMinHeight = 64;
inline constexpr float kSeparatorBand = 6;

// Height of the list region for the height still available below the header (and placeholder):
// max(min(available, max(available - 80, 30)), 64).
float list_region_height(float available_height);

// Paints into the current toolkit window, top to bottom. `launch_at_login` is asked once per paint;
// the check box shows its answer and nothing the user clicks changes it.
void paint_menu_preview(std::vector<discovery::DiscoveredSite> sites, gui::Ui& ui,
                        const std::function<bool()>& launch_at_login);

}  // namespace nl::preview
