// The Windows loop: posts wake a hidden top-level window with a private message, and a
// GetMessageW loop dispatches every window of the thread.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/win32/event_loop.h"

namespace nl::platform::detail {

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
// The installer finds running programs by this name to close them: keep the two alike.
constexpr wchar_t kWindowClassName[] = L"NetlanternEventLoop";

Error os_error(const char* what) {
  return make_error(std::string(what) + " (os error " + std::to_string(::GetLastError()) + ")");
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace

class WindowLoop final : public NativeLoop {
 public:
  WindowLoop() = default;
  WindowLoop(const WindowLoop&) = delete;
  WindowLoop& operator=(const WindowLoop&) = delete;
  ~WindowLoop() override {
    if (window_) ::DestroyWindow(window_);
    // Fails while another loop's window still uses the class; that loop unregisters it later.
    ::UnregisterClassW(kWindowClassName, ::GetModuleHandleW(nullptr));
  }

  Result<Ok> open() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW class_info{};
    class_info.cbSize = sizeof(class_info);
    class_info.lpfnWndProc = window_procedure;
    class_info.hInstance = instance;
    class_info.lpszClassName = kWindowClassName;
    if (!::RegisterClassExW(&class_info) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return os_error("RegisterClassExW failed for the event loop's window");
    }
    // Top-level rather than message-only: broadcasts such as "TaskbarCreated" reach only those.
    // Never shown, and a tool window, so it has no taskbar button even if something shows it.
    window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClassName, L"Netlantern", WS_POPUP, 0, 0,
                                0, 0, nullptr, nullptr, instance, this);
    if (!window_) return os_error("CreateWindowExW failed for the event loop's window");
    wake_target_ = window_;
    return Ok{};
  }

  // A window destroyed early makes PostMessageW fail rather than post to the calling thread.
  bool wake() noexcept override { return ::PostMessageW(wake_target_, kWakeMessage, 0, 0) != 0; }

  Result<Ok> run(const std::function<void()>& on_wake) override {
    on_wake_ = &on_wake;
    Result<Ok> result = Ok{};
    MSG message;
    while (!exit_requested_) {
      const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {  // WM_QUIT from someone else ends the loop too
        exit_requested_ = true;
        break;
      }
      if (got < 0) {
        result = os_error("GetMessageW failed");
        break;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    on_wake_ = nullptr;
    return result;
  }

  LRESULT on_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kWakeMessage) {
      if (on_wake_ != nullptr && !exit_requested_) (*on_wake_)();
      return 0;
    }
    if (message == WM_CLOSE) {
      // Asked to close (by an installer, or taskkill without /f): end the loop as a quit does.
      // DefWindowProcW would destroy the window and leave the program running without it. A
      // quit message, not the flag alone: a sent WM_CLOSE arrives inside a blocked GetMessageW.
      ::PostQuitMessage(0);
      return 0;
    }
    if (message == WM_NCDESTROY) window_ = nullptr;
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }

  void request_exit() noexcept override { exit_requested_ = true; }
  bool exit_requested() const noexcept override { return exit_requested_; }
  HWND window() const noexcept { return window_; }

 private:
  HWND window_ = nullptr;       // the loop's thread only; null once destroyed
  HWND wake_target_ = nullptr;  // the same window, never changed after open: any thread reads it
  const std::function<void()>* on_wake_ = nullptr;  // set while run is running
  bool exit_requested_ = false;                     // the loop's thread only
};

namespace {

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* loop = reinterpret_cast<WindowLoop*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (loop == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  const LRESULT result = loop->on_message(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return result;
}

}  // namespace

Result<NativeLoopPtr> create_native_loop() {
  auto loop = std::make_unique<WindowLoop>();
  if (auto opened = loop->open(); !opened) return opened.error();
  return NativeLoopPtr(std::move(loop));
}

HWND native_window(const NativeLoop& loop) noexcept {
  return static_cast<const WindowLoop&>(loop).window();
}

}  // namespace nl::platform::detail
