// The netlantern program's Linux glue: tray mode.
#include "tray/command_line.h"
#include "tray/controller.h"

namespace nl::tray {

// There is no Linux tray facility yet, so tray mode ends as tray creation failure does, and
// discovery is not started at all: nothing could show what it finds.
EntryResult run_tray_mode() {
  write_to_standard_error(
      "Could not create the Netlantern tray icon: no system tray host on this desktop\n");
  return EntryError{TextError{"Netlantern needs a desktop with a system tray host"}};
}

}  // namespace nl::tray
