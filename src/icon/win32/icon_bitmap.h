// Straight-alpha RGBA pictures made into Win32 icons and menu bitmaps at a given pixel size.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "common/result.h"

namespace nl::win32 {

struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

// The small-icon size (SM_CXSMICON) at `dpi`, in pixels.
int small_icon_size(UINT dpi);

// Fail unless `rgba` holds exactly 4 * width * height bytes and all sizes are positive.
Result<UniqueIcon> make_icon(const std::vector<std::uint8_t>& rgba, int width, int height,
                             int size);
// A 32-bit top-down premultiplied BGRA bitmap, as menus draw with alpha blending.
Result<UniqueBitmap> make_menu_bitmap(const std::vector<std::uint8_t>& rgba, int width, int height,
                                      int size);

}  // namespace nl::win32
