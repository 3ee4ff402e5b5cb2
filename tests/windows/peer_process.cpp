// A second process for the Windows adapters' end-to-end tests, run by them:
//   edit               a focused window with a multi-line edit control; it counts the mouse
//                      presses on its own client area (WM_APP answers the count)
//   send VK...         one SendInput call pressing the keys in order, releasing them in reverse
//   hold MODS VK       holds a hot key (RegisterHotKey on its own window) until closed
//   desktop            touches the desktop window and ends: wine then starts its desktop
//                      process, which keeps the descriptors it was started with
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

HWND g_edit = nullptr;
LRESULT g_presses = 0;

LRESULT CALLBACK edit_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      g_edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0, 400, 100,
                               window, nullptr, GetModuleHandleW(nullptr), nullptr);
      return 0;
    case WM_LBUTTONDOWN: ++g_presses; return 0;
    case WM_APP: return g_presses;
    case WM_SETFOCUS: SetFocus(g_edit); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

int run_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

int edit() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = edit_window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VelnoTestPeerEdit";
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, L"VelnoTestPeerEdit", L"Velno test peer", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return 2;
  SetForegroundWindow(window);
  SetFocus(g_edit);
  return run_loop();
}

int send(const std::vector<WORD>& keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    inputs.push_back(input);
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = *it;
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  return sent == inputs.size() ? 0 : 3;
}

int hold(UINT modifiers, UINT key) {
  HWND window = CreateWindowExW(0, L"STATIC", L"Velno test peer hot key", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr || !RegisterHotKey(window, 1, modifiers | MOD_NOREPEAT, key)) return 4;
  // Tells the test that the hot key is held.
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VelnoTestPeerHolding");
  if (ready != nullptr) SetEvent(ready);
  return run_loop();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 1;
  const std::wstring mode = argv[1];
  if (mode == L"edit") return edit();
  if (mode == L"desktop") return GetDesktopWindow() != nullptr ? 0 : 5;
  if (mode == L"send") {
    std::vector<WORD> keys;
    for (int i = 2; i < argc; ++i) keys.push_back(static_cast<WORD>(std::wcstoul(argv[i], nullptr, 0)));
    return send(keys);
  }
  if (mode == L"hold" && argc == 4) {
    return hold(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 0)),
                static_cast<UINT>(std::wcstoul(argv[3], nullptr, 0)));
  }
  return 1;
}
