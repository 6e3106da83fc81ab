// The window on Windows: a Win32 window with a WGL context, driven by the toolkit's Win32 and
// OpenGL 3 backends. Sizes are physical pixels: the process is per-monitor DPI aware.
#include "gui/window.h"

#include <windows.h>

#include <timeapi.h>  // needs windows.h first

#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_win32.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/system_fonts.h"
#include "gui/toolkit_context.h"
#include "gui/ui.h"
#include "icon/win32/icon_bitmap.h"
#include "platform/win32/dpi.h"
#include "platform/win32/system_message.h"
#include "text/utf8.h"
#include "text/whitespace.h"

// The backend header leaves this declaration to the application (it needs <windows.h> first).
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND, UINT, WPARAM, LPARAM);

namespace nl::gui {

namespace {

constexpr wchar_t kWindowClassName[] = L"NetlanternToolkitWindow";
using platform::win32::kDefaultDpi;
using platform::win32::window_dpi;

// WGL_ARB_create_context, for drivers whose legacy context stops short of OpenGL 3.
constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
using CreateContextAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);
using SwapInterval = BOOL(WINAPI*)(int);

struct WindowClass {
  HINSTANCE instance = nullptr;
  ATOM atom = 0;
  ~WindowClass() {
    if (atom) ::UnregisterClassW(kWindowClassName, instance);
  }
};

struct WindowHandle {
  HWND hwnd = nullptr;
  ~WindowHandle() {
    if (hwnd && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
  }
};

struct WindowDc {
  HWND hwnd = nullptr;
  HDC dc = nullptr;
  ~WindowDc() {
    if (dc) ::ReleaseDC(hwnd, dc);
  }
};

struct GlContext {
  HGLRC context = nullptr;
  ~GlContext() {
    if (!context) return;
    ::wglMakeCurrent(nullptr, nullptr);
    ::wglDeleteContext(context);
  }
};

// The system timer ticks every 15.6 ms by default, which would stretch 16 ms redraw waits to 31 ms.
struct FineTimer {
  FineTimer() { ::timeBeginPeriod(1); }
  ~FineTimer() { ::timeEndPeriod(1); }
};

// What the window procedure reports to the loop, reached through GWLP_USERDATA.
struct WindowEvents {
  bool close_requested = false;
  bool destroyed = false;
};

// --- errors ---

// The system's text for an error code, without the CR LF it ends with.
std::string describe(DWORD error) {
  return platform::win32::system_message(error).value_or("error " + std::to_string(error));
}

Error window_error() {
  return make_error("could not open a window: " + describe(::GetLastError()));
}

Error drawing_error(const std::string& reason) {
  return make_error("could not set up OpenGL drawing for the window: " + reason);
}

// --- DPI ---

// Newer user32 functions, looked up so the program still starts on systems without them.
template <typename Function>
Function user32_function(const char* name) {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  FARPROC address = user32 ? ::GetProcAddress(user32, name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

void enable_dpi_awareness() {
  if (auto set_context = user32_function<decltype(&::SetProcessDpiAwarenessContext)>(
          "SetProcessDpiAwarenessContext")) {
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
    // Already set (by a manifest or an earlier call): the process keeps what it has.
    if (::GetLastError() == ERROR_ACCESS_DENIED) return;
    // Before Windows 10 1703 there is no V2; the first per-monitor mode scales nothing either.
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return;
  }
  ::SetProcessDPIAware();
}

// The outer rectangle whose client area is `width` x `height` pixels at `dpi`.
SIZE outer_size(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
  RECT rect{0, 0, width, height};
  if (auto adjust =
          user32_function<decltype(&::AdjustWindowRectExForDpi)>("AdjustWindowRectExForDpi")) {
    adjust(&rect, style, FALSE, ex_style, dpi);
  } else {
    ::AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// The work area of the monitor the window is on, else of the primary monitor.
RECT work_area(HWND hwnd) {
  HMONITOR monitor = hwnd ? ::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY)
                          : ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor && ::GetMonitorInfoW(monitor, &info)) return info.rcWork;
  RECT area{0, 0, 800, 600};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

// --- the window procedure ---

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* events = reinterpret_cast<WindowEvents*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Only while the backend is set up: messages also arrive while the window is made and destroyed.
  if (ImGui::GetCurrentContext() && ImGui::GetIO().BackendPlatformUserData &&
      ImGui_ImplWin32_WndProcHandler(hwnd, message, wparam, lparam)) {
    return 1;
  }
  switch (message) {
    case WM_DPICHANGED: {
      // The suggested rectangle keeps the size in points there; the Ui keeps its scale.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // every frame paints the whole client area
    case WM_CLOSE:
      if (events) events->close_requested = true;
      return 0;
    case WM_DESTROY:
      if (events) events->destroyed = true;
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// --- OpenGL ---

// OpenGL's major version from GL_VERSION ("4.5 (Compatibility Profile) Mesa ..."); 0 if unknown.
int gl_major_version() {
  const auto* version = reinterpret_cast<const char*>(::glGetString(GL_VERSION));
  return version ? std::atoi(version) : 0;
}

Result<Ok> set_up_opengl(HDC dc, GlContext& gl) {
  PIXELFORMATDESCRIPTOR format{};
  format.nSize = sizeof(format);
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  format.cAlphaBits = 8;
  format.iLayerType = PFD_MAIN_PLANE;
  const int index = ::ChoosePixelFormat(dc, &format);
  if (index == 0) return drawing_error(describe(::GetLastError()));
  if (!::SetPixelFormat(dc, index, &format)) return drawing_error(describe(::GetLastError()));
  gl.context = ::wglCreateContext(dc);
  if (!gl.context) return drawing_error(describe(::GetLastError()));
  if (!::wglMakeCurrent(dc, gl.context)) return drawing_error(describe(::GetLastError()));

  // A legacy context is usually a compatibility profile of the newest version; some drivers stop
  // at 2.1 there and give OpenGL 3 only through WGL_ARB_create_context.
  if (gl_major_version() < 3) {
    auto create = reinterpret_cast<CreateContextAttribs>(
        reinterpret_cast<void (*)()>(::wglGetProcAddress("wglCreateContextAttribsARB")));
    const int attributes[] = {kWglContextMajorVersion, 3, kWglContextMinorVersion, 0, 0};
    HGLRC modern = create ? create(dc, nullptr, attributes) : nullptr;
    if (!modern) return drawing_error("OpenGL 3.0 is not available");
    const HGLRC legacy = std::exchange(gl.context, modern);
    const BOOL current = ::wglMakeCurrent(dc, gl.context);
    const DWORD error = ::GetLastError();
    ::wglDeleteContext(legacy);
    if (!current) return drawing_error(describe(error));
  }
  // Updates are paced by their own redraw requests, not by the display's refresh.
  if (auto interval = reinterpret_cast<SwapInterval>(
          reinterpret_cast<void (*)()>(::wglGetProcAddress("wglSwapIntervalEXT")))) {
    interval(0);
  }
  return Ok{};
}

// --- the loop ---

DWORD milliseconds_until(std::optional<Clock::time_point> due) {
  if (!due) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

// The window's big and small icons from the program's picture; kept alive by the caller while the
// window shows them.
void set_window_icons(HWND hwnd, const image::RgbaImage* picture, UINT dpi,
                      win32::UniqueIcon& big_icon, win32::UniqueIcon& small_icon) {
  if (!picture || picture->width <= 0 || picture->height <= 0) return;
  const image::RgbaImage& icon = *picture;
  if (auto made = win32::make_icon(icon.pixels, icon.width, icon.height, icon.width)) {
    big_icon = std::move(made).value();
  }
  const int small_size = std::min(win32::small_icon_size(dpi), icon.width);
  if (auto made = win32::make_icon(icon.pixels, icon.width, icon.height, small_size)) {
    small_icon = std::move(made).value();
  }
  if (big_icon) {
    ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon.get()));
  }
  if (small_icon) {
    ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon.get()));
  }
}

// Updates and draws until the window closes or the application asks to; the WM_QUIT code when a
// quit message ended it.
std::optional<WPARAM> run_frames(HWND hwnd, HDC dc, Ui& ui, App& app, const WindowEvents& events) {
  while (!events.close_requested && !events.destroyed && !ui.close_requested()) {
    if (ui.prepare_fonts()) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplWin32_NewFrame();
    ImGui::NewFrame();
    ui.run_update(app);
    ImGui::Render();

    RECT client{};
    ::GetClientRect(hwnd, &client);
    const int width = client.right - client.left, height = client.bottom - client.top;
    ::glViewport(0, 0, width, height);
    ::glClearColor(1, 1, 1, 1);
    ::glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ui.after_render(width, height);
    ::SwapBuffers(dc);

    // Sleep until the next requested update or until input arrives; MWMO_INPUTAVAILABLE also
    // wakes for messages that came in before the wait.
    if (ui.close_requested()) break;
    ::MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds_until(ui.next_update()), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return message.wParam;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Ok> run_window(const WindowOptions& options, const AppFactory& make_app) {
  enable_dpi_awareness();
  FineTimer fine_timer;
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);

  WindowClass window_class{instance, 0};
  WNDCLASSEXW class_info{};
  class_info.cbSize = sizeof(class_info);
  class_info.style = CS_OWNDC;  // one DC for the window's whole life, as WGL wants
  class_info.lpfnWndProc = window_procedure;
  class_info.hInstance = instance;
  class_info.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  class_info.lpszClassName = kWindowClassName;
  window_class.atom = ::RegisterClassExW(&class_info);
  if (!window_class.atom) return window_error();

  win32::UniqueIcon big_icon, small_icon;  // outlive the window that shows them
  WindowEvents events;
  const DWORD style = options.decorated ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  const DWORD ex_style = options.activate ? 0 : WS_EX_NOACTIVATE;
  const std::wstring title = text::utf8_to_wide(options.title);
  // Hidden and tiny until its DPI, which depends on the monitor it is on, gives its size.
  const RECT area = work_area(nullptr);
  WindowHandle window{::CreateWindowExW(ex_style, kWindowClassName, title.c_str(), style, area.left,
                                        area.top, 1, 1, nullptr, nullptr, instance, &events)};
  if (!window.hwnd) return window_error();
  const HWND hwnd = window.hwnd;

  const UINT dpi = window_dpi(hwnd);
  const float scale = static_cast<float>(dpi) / static_cast<float>(kDefaultDpi);
  const int client_width = static_cast<int>(std::lround(options.inner_width * scale));
  const int client_height = static_cast<int>(std::lround(options.inner_height * scale));
  const SIZE outer = outer_size(client_width, client_height, style, ex_style, dpi);
  // Centred in the work area (clamped to its top-left): CW_USEDEFAULT places only overlapped
  // windows, and a window wholly on screen can be read back from its own back buffer.
  const RECT here = work_area(hwnd);
  const int x = std::max(here.left, here.left + (here.right - here.left - outer.cx) / 2);
  const int y = std::max(here.top, here.top + (here.bottom - here.top - outer.cy) / 2);
  ::SetWindowPos(hwnd, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);

  set_window_icons(hwnd, options.icon, dpi, big_icon, small_icon);

  WindowDc dc{hwnd, ::GetDC(hwnd)};
  if (!dc.dc) return window_error();
  GlContext gl;
  if (auto drawing = set_up_opengl(dc.dc, gl); !drawing) return drawing.error();

  ToolkitContext context;
  ToolkitBackends backends;
  if (ImGui_ImplWin32_Init(hwnd)) backends.platform_shutdown = ImGui_ImplWin32_Shutdown;
  backends.opengl = backends.platform_shutdown && ImGui_ImplOpenGL3_Init("#version 130");
  if (!backends.opengl) return make_error("could not set up OpenGL drawing for the window");

  Ui ui(scale, options.capture_supported, open_system_fonts());
  std::unique_ptr<App> app = make_app(ui);
  if (!app) return make_error("the application could not be built");

  ::ShowWindow(hwnd, options.activate ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);

  const std::optional<WPARAM> quit_code = run_frames(hwnd, dc.dc, ui, *app, events);
  app.reset();  // the application goes before the toolkit context it draws with
  // WM_QUIT belongs to whichever loop runs the thread: passed on for the caller's loop to see.
  if (quit_code) ::PostQuitMessage(static_cast<int>(*quit_code));
  return Ok{};
}

}  // namespace nl::gui
