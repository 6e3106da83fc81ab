#include "icon/win32/icon_bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "image/scale.h"
#include "platform/win32/dpi.h"

namespace nl::win32 {

namespace {

bool valid_picture(const std::vector<std::uint8_t>& rgba, int width, int height, int size) {
  return width > 0 && height > 0 && size > 0 &&
         rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

// A 32-bit top-down DIB section with an alpha channel; `bits` receives its pixels.
UniqueBitmap make_dib(int size, void** bits) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = size;
  header.bV5Height = -size;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  UniqueBitmap bitmap(::CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&header),
                                         DIB_RGB_COLORS, bits, nullptr, 0));
  if (!*bits) bitmap.reset();
  return bitmap;
}

}  // namespace

int small_icon_size(UINT dpi) {
  using ForDpi = int(WINAPI*)(int, UINT);
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  FARPROC address = user32 ? ::GetProcAddress(user32, "GetSystemMetricsForDpi") : nullptr;
  if (auto for_dpi = reinterpret_cast<ForDpi>(reinterpret_cast<void (*)()>(address))) {
    const int size = for_dpi(SM_CXSMICON, dpi);
    if (size > 0) return size;
  }
  // Before Windows 10 1607 the metric is at the system DPI only: scale it from there.
  return std::max(1, ::MulDiv(::GetSystemMetrics(SM_CXSMICON), static_cast<int>(dpi),
                              static_cast<int>(platform::win32::system_dpi())));
}

Result<UniqueIcon> make_icon(const std::vector<std::uint8_t>& rgba, int width, int height,
                             int size) {
  if (!valid_picture(rgba, width, height, size)) return make_error("icon pixels do not fit size");
  const std::vector<std::uint8_t> scaled = image::scale_premultiplied(rgba, width, height, size);
  void* bits = nullptr;
  UniqueBitmap colour = make_dib(size, &bits);
  if (!colour) return make_error("could not create the icon bitmap");
  auto* bgra = static_cast<std::uint8_t*>(bits);
  // Monochrome rows are padded to 16 bits; a set bit is a transparent pixel.
  const std::size_t mask_row = static_cast<std::size_t>((size + 15) / 16) * 2;
  std::vector<std::uint8_t> mask(mask_row * static_cast<std::size_t>(size), 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * size + x) * 4;
      const std::uint8_t alpha = scaled[i + 3];
      // Icons take straight alpha: undo the premultiplication.
      for (int c = 0; c < 3; ++c) {
        const long straight = alpha ? std::lround(scaled[i + c] * 255.0 / alpha) : 0;
        bgra[i + 2 - c] = static_cast<std::uint8_t>(std::clamp(straight, 0L, 255L));
      }
      bgra[i + 3] = alpha;
      if (alpha == 0) {
        mask[static_cast<std::size_t>(y) * mask_row + static_cast<std::size_t>(x / 8)] |=
            static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  ::GdiFlush();
  UniqueBitmap monochrome(::CreateBitmap(size, size, 1, 1, mask.data()));
  if (!monochrome) return make_error("could not create the icon mask");
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = monochrome.get();
  info.hbmColor = colour.get();
  UniqueIcon icon(::CreateIconIndirect(&info));  // copies both bitmaps
  if (!icon) return make_error("could not create the icon");
  return icon;
}

Result<UniqueBitmap> make_menu_bitmap(const std::vector<std::uint8_t>& rgba, int width, int height,
                                      int size) {
  if (!valid_picture(rgba, width, height, size)) return make_error("icon pixels do not fit size");
  const std::vector<std::uint8_t> scaled = image::scale_premultiplied(rgba, width, height, size);
  void* bits = nullptr;
  UniqueBitmap bitmap = make_dib(size, &bits);
  if (!bitmap) return make_error("could not create the menu bitmap");
  auto* bgra = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < scaled.size(); i += 4) {
    bgra[i] = scaled[i + 2];
    bgra[i + 1] = scaled[i + 1];
    bgra[i + 2] = scaled[i];
    bgra[i + 3] = scaled[i + 3];
  }
  ::GdiFlush();
  return bitmap;
}

}  // namespace nl::win32
