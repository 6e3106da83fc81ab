// Loaded into the GUI processes of the session by menu_reader's hook on sent messages: in the
// thread whose popup menu is open (which menu_reader sends a message to) it reads each item's text
// with GetMenuItemInfoW, as only the menu's own process can, and writes the texts as UTF-8 lines
// into the file beside this DLL (its name with ".txt" added), unless that file is there already:
// the DLL may stay loaded after one reading, and the next menu_reader deletes the file first.
#include <windows.h>

#include <string>

namespace {

HMODULE this_module = nullptr;

std::string utf8(const wchar_t* text, int length) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

BOOL CALLBACK find_menu_window(HWND window, LPARAM found) {
  wchar_t class_name[16] = {};
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process != ::GetCurrentProcessId() || !::IsWindowVisible(window)) return TRUE;
  if (::GetClassNameW(window, class_name, 16) == 0 || std::wstring(class_name) != L"#32768") {
    return TRUE;
  }
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// The open popup menu of this process, or null.
HMENU open_menu() {
  HWND window = nullptr;
  ::EnumWindows(find_menu_window, reinterpret_cast<LPARAM>(&window));
  if (!window) return nullptr;
  return reinterpret_cast<HMENU>(::SendMessageW(window, MN_GETHMENU, 0, 0));
}

// The file the texts go to, beside this DLL; empty when its path cannot be had.
std::wstring output_path() {
  wchar_t path[MAX_PATH + 8] = {};
  const DWORD length = ::GetModuleFileNameW(this_module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(path, length) + L".txt";
}

void write_labels(HMENU menu, const std::wstring& name) {
  std::string lines;
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t buffer[512] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING;
    info.dwTypeData = buffer;
    info.cch = 511;
    if (::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) {
      lines += utf8(buffer, static_cast<int>(info.cch));
    }
    lines += '\n';
  }
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  ::WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &done, nullptr);
  ::CloseHandle(file);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    read_menu_hook(int code, WPARAM wparam, LPARAM lparam) {
  const std::wstring name = code >= 0 ? output_path() : std::wstring();
  if (!name.empty() && ::GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (HMENU menu = open_menu()) write_labels(menu, name);
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) this_module = instance;
  return TRUE;
}
