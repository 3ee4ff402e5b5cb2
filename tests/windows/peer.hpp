// Starts the test peer process (peer_process.cpp, built beside the test executable) and finds
// its windows.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace velno::test {

class Peer {
 public:
  /// `arguments`: the peer's mode and its values, e.g. L"send 0x11 0x20".
  explicit Peer(const std::wstring& arguments) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring exe{path, length};
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"velno_win_peer.exe";
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process_)) {
      CloseHandle(process_.hThread);
    } else {
      process_.hProcess = nullptr;
    }
  }
  ~Peer() {
    if (process_.hProcess == nullptr) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 9);
    WaitForSingleObject(process_.hProcess, 5000);
    CloseHandle(process_.hProcess);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool started() const { return process_.hProcess != nullptr; }
  DWORD process_id() const { return process_.dwProcessId; }
  /// The exit code, or -1 when it did not end within `timeout`.
  long wait(std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  PROCESS_INFORMATION process_{};
};

/// Polls for up to 10 s for a top-level window of `class_name`; with `peer`, only one of that
/// process (a window of the previous test's peer can outlive its process for a moment).
inline HWND wait_for_window(const wchar_t* class_name, const Peer* peer = nullptr) {
  for (int i = 0; i < 200; ++i) {
    for (HWND window = FindWindowExW(nullptr, nullptr, class_name, nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, class_name, nullptr)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (peer == nullptr || owner == peer->process_id()) return window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
  }
  return nullptr;
}

/// Polls for up to 2 s for a child window of `class_name` (the parent is findable while its
/// WM_CREATE still builds the children).
inline HWND wait_for_child(HWND parent, const wchar_t* class_name) {
  for (int i = 0; i < 100; ++i) {
    if (HWND child = FindWindowExW(parent, nullptr, class_name, nullptr)) return child;
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  return nullptr;
}

/// A window's text through WM_GETTEXT, which crosses processes.
inline std::wstring window_text(HWND window) {
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto copied = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

/// Serves this thread's messages for `duration`.
inline void pump_messages(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

}  // namespace velno::test
