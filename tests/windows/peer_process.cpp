// A second process for the Windows adapters' end-to-end tests, run by them:
//   edit               a focused window with a multi-line edit control; it counts the mouse
//                      presses on its own client area (WM_APP answers the count)
//   edit report        the same, talking on its standard streams, for a test outside wine:
//                      prints "focused" once it holds the focus and "text HEX" (the edit's text
//                      as UTF-8, in hex) after every change; reads "clipboard" (answered with
//                      "clipboard HEX", or "clipboard none" without text) and "clipboard-set
//                      HEX" (answered "clipboard-set ok" or "clipboard-set failed"); ends
//                      when its standard input does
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
bool g_report = false;
constexpr UINT kStdinLine = WM_APP + 1;  // lparam: a std::string* the window takes over

void print_line(const std::string& line) {
  const std::string out = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return out;
}

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

void report_edit_text() {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(g_edit)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(g_edit, text.data(), static_cast<int>(text.size()))));
  print_line("text " + to_hex(utf8(text)));
}

std::string clipboard_line(HWND owner) {
  if (!OpenClipboard(owner)) return "clipboard none";
  std::string line = "clipboard none";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
      line = "clipboard " + to_hex(utf8(text));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return line;
}

bool set_clipboard(HWND owner, const std::wstring& text) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (memory == nullptr) return false;
  auto* target = static_cast<wchar_t*>(GlobalLock(memory));
  text.copy(target, text.size());
  target[text.size()] = L'\0';
  GlobalUnlock(memory);
  if (!OpenClipboard(owner)) {
    GlobalFree(memory);
    return false;
  }
  const bool set = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  if (!set) GlobalFree(memory);
  CloseClipboard();
  return set;
}

void answer_stdin_line(HWND window, const std::string& line) {
  if (line == "clipboard") {
    print_line(clipboard_line(window));
  } else if (line.rfind("clipboard-set ", 0) == 0) {
    print_line(set_clipboard(window, wide(from_hex(line.substr(14)))) ? "clipboard-set ok" : "clipboard-set failed");
  } else {
    print_line("unknown " + line);
  }
}

// Standard input, line by line, handed to the window's thread.
DWORD WINAPI read_stdin(void* context) {
  HWND window = static_cast<HWND>(context);
  std::string pending;
  char buffer[512];
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    pending.append(buffer, read);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::string line = pending.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      PostMessageW(window, kStdinLine, 0, reinterpret_cast<LPARAM>(new std::string{std::move(line)}));
    }
  }
  PostMessageW(window, WM_CLOSE, 0, 0);  // the test is done with us
  return 0;
}

LRESULT CALLBACK edit_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      g_edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0, 400, 100,
                               window, nullptr, GetModuleHandleW(nullptr), nullptr);
      return 0;
    case WM_LBUTTONDOWN: ++g_presses; return 0;
    case WM_APP: return g_presses;
    case kStdinLine: {
      const auto* line = reinterpret_cast<std::string*>(lparam);
      answer_stdin_line(window, *line);
      delete line;
      return 0;
    }
    case WM_TIMER:
      if (GetForegroundWindow() == window) {
        KillTimer(window, 1);
        print_line("focused");
      }
      return 0;
    case WM_COMMAND:
      if (g_report && reinterpret_cast<HWND>(lparam) == g_edit && HIWORD(wparam) == EN_CHANGE) report_edit_text();
      return 0;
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
  if (g_report) {
    SetTimer(window, 1, 10, nullptr);  // "focused" is printed from the loop
    if (HANDLE reader = CreateThread(nullptr, 0, read_stdin, window, 0, nullptr)) CloseHandle(reader);
  }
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
  if (mode == L"edit") {
    g_report = argc == 3 && std::wstring{argv[2]} == L"report";
    return edit();
  }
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
