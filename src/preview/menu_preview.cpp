#include "preview/menu_preview.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gui/ui.h"
#include "tray/menu_model.h"

namespace nl::preview {

namespace {

constexpr ImU32 kHeaderColour = IM_COL32(160, 160, 160, 255);

// One line, cut at the region's right edge and ended with the ellipsis when it does not fit.
void single_line_label(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const char* begin = text.data();
  const char* end = begin + text.size();
  const ImVec2 text_size = ImGui::CalcTextSize(begin, end, false);
  const ImVec2 min = window->DC.CursorPos;
  // Never left of the cursor, so the width cannot turn negative in a region with no room.
  const float right = std::max(min.x, window->WorkRect.Max.x);
  const ImRect bounds(min, ImVec2(right, min.y + text_size.y));
  // Space is claimed before the visibility test: ItemAdd returns false for a row scrolled out of
  // view, which must still count towards the list's height.
  ImGui::ItemSize(ImVec2(right - min.x, text_size.y));
  if (!ImGui::ItemAdd(bounds, 0)) return;
  ImGui::RenderTextEllipsis(window->DrawList, bounds.Min, bounds.Max, bounds.Max.x, bounds.Max.x,
                            begin, end, &text_size);
}

// A rule across the region in the middle of a band of the given height.
void separator_band(float band_height, float line_width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 min = window->DC.CursorPos;
  const float right = std::max(min.x, window->WorkRect.Max.x);
  const ImRect bounds(min, ImVec2(right, min.y + band_height));
  ImGui::ItemSize(bounds.GetSize());
  if (!ImGui::ItemAdd(bounds, 0)) return;
  // Snapped down to a whole pixel: a 1-pixel line in a 6-pixel band sits 2 below a whole-numbered
  // top, not 2.5.
  const float top = std::floor(min.y + (band_height - line_width) / 2);
  window->DrawList->AddRectFilled(ImVec2(min.x, top), ImVec2(right, top + line_width),
                                  ImGui::GetColorU32(ImGuiCol_Separator));
}

}  // namespace

// The minimum is applied last and wins: 300 gives 220, 100 gives 30 and then 64, and even 20 gives
// 64.
float list_region_height(float available_height) {
  const float max_height = std::max(available_height - kSpaceBelowList, kListMaxHeightFloor);
  return std::max(std::min(available_height, max_height), kListMinHeight);
}

void paint_menu_preview(std::vector<discovery::DiscoveredSite> sites, gui::Ui& ui,
                        const std::function<bool()>& launch_at_login) {
  const float scale = ui.scale();
  // The tray menu's own rows: the preview cannot show another order or other texts than it.
  tray::MenuContent shown;
  shown.sites = sites;
  shown.launch_at_login = launch_at_login();
  const std::vector<tray::MenuRow> rows = tray::menu_rows(shown);

  // The list region, with every site row in it; there even when it holds none.
  const auto site_list = [&] {
    const ImVec2 available = ImGui::GetContentRegionAvail();
    const float height = list_region_height(available.y / scale) * scale;
    if (available.x > 0) ImGui::SetNextWindowContentSize(ImVec2(available.x, 0));
    ImGui::BeginChild("sites", ImVec2(std::max(available.x, 1.0f), height), false,
                      ImGuiWindowFlags_None);
    ImGui::PushFont(ui.font(kSiteRowTextSize));
    for (const tray::MenuRow& row : rows) {
      if (row.part != tray::MenuRowPart::site) continue;
      ui.use_text(row.text);
      single_line_label(row.text);
    }
    ImGui::PopFont();
    ImGui::EndChild();
  };

  for (const tray::MenuRow& row : rows) {
    switch (row.part) {
      case tray::MenuRowPart::header:
        ImGui::PushFont(ui.font(kHeaderTextSize));
        ImGui::PushStyleColor(ImGuiCol_Text, kHeaderColour);
        gui::wrapped_label(ui, row.text);
        ImGui::PopStyleColor();
        ImGui::PopFont();
        break;
      case tray::MenuRowPart::placeholder:
      case tray::MenuRowPart::about:
      case tray::MenuRowPart::quit:
        gui::wrapped_label(ui, row.text);
        break;
      case tray::MenuRowPart::separator:
        site_list();
        separator_band(kSeparatorBand * scale, std::max(1.0f, std::round(scale)));
        break;
      case tray::MenuRowPart::launch_at_login: {
        bool checked = row.checked;  // a copy: clicking the box switches nothing
        ui.use_text(row.text);
        ImGui::Checkbox(row.text.c_str(), &checked);
        break;
      }
      case tray::MenuRowPart::site:  // painted in the list region, before the separator
      case tray::MenuRowPart::hint:  // transient lines of the tray menu: never in the picture
      case tray::MenuRowPart::status:
        break;
    }
  }
}

}  // namespace nl::preview
