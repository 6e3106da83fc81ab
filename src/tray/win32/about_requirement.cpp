/*
 * Supplies the Windows wording of the system requirement as a constant.
 */
#include "tray/menu_model.h"

namespace nl::tray {

const std::string_view kAboutRequirement = "Requires Windows 10 or later (64-bit).";

}  // namespace nl::tray
