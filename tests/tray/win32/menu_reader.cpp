// Reads the texts of another program's open popup menu. Wine keeps a menu in its own process, so
// the reading is done there: a hook on sent messages loads menu_reader_hook.dll into the menu's
// process, and a message sent to the open menu's window runs the hook in the menu's own thread,
// which writes the texts into menu_reader_hook.dll.txt beside the DLL. Makes the file
// menu_reader_hook.dll.hooked once the hook is set (Wine's runner hands on our output only at the
// end), then waits up to 30 s for a menu to open and for its texts.
// Exit 0 written, 1 no texts in time, 2 the hook could not be set.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// A visible popup menu window of another process, or null.
HWND other_open_menu() {
  HWND window = nullptr;
  while ((window = ::FindWindowExW(nullptr, window, L"#32768", nullptr)) != nullptr) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != ::GetCurrentProcessId() && ::IsWindowVisible(window)) return window;
  }
  return nullptr;
}

}  // namespace

int wmain() {
  wchar_t own[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring folder(own, length);
  folder.resize(folder.find_last_of(L"\\/") + 1);
  const std::wstring dll_path = folder + L"menu_reader_hook.dll";
  const std::wstring output = dll_path + L".txt";
  const std::wstring hooked = dll_path + L".hooked";
  ::DeleteFileW(output.c_str());
  ::DeleteFileW(hooked.c_str());

  HMODULE dll = ::LoadLibraryW(dll_path.c_str());
  auto proc = dll ? reinterpret_cast<HOOKPROC>(
                        reinterpret_cast<void (*)()>(::GetProcAddress(dll, "read_menu_hook")))
                  : nullptr;
  HHOOK hook = proc ? ::SetWindowsHookExW(WH_CALLWNDPROC, proc, dll, 0) : nullptr;
  if (!hook) {
    std::fprintf(stderr, "menu_reader: could not set the hook (error %lu)\n", ::GetLastError());
    return 2;
  }
  ::CloseHandle(::CreateFileW(hooked.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  int status = 1;
  for (int tries = 0; tries < 300 && status != 0; ++tries) {
    HWND menu = other_open_menu();
    DWORD_PTR result = 0;
    if (menu) ::SendMessageTimeoutW(menu, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
    if (::GetFileAttributesW(output.c_str()) != INVALID_FILE_ATTRIBUTES) status = 0;
    if (status != 0) ::Sleep(100);
  }
  ::UnhookWindowsHookEx(hook);
  return status;
}
