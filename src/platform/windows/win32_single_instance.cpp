/*
 * Keeps one running instance per application id on Windows. start() creates or opens a named
 * mutex. If the mutex already existed and the first instance's message-only window can be found,
 * this launch is encoded by copy_data::encode and sent as WM_COPYDATA with SendMessageTimeoutW,
 * and the caller learns whether it was handed over or should run beside. Otherwise a Claim takes
 * the mutex and runs the window on a thread of its own, where on_copy_data parses each accepted
 * hand-over and posts the handler to the main loop, waiting for it up to the timeout. The Claim's
 * destructor ends that thread before the mutex handle closes.
 */
#include "platform/windows/win32_single_instance.hpp"

#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/utf8.hpp"
#include "log.hpp"
#include "platform/main_loop.hpp"
#include "platform/windows/wide_text.hpp"

namespace velno::platform {

namespace {

constexpr std::string_view kTarget = "velno_lib::single_instance";

std::wstring name_for(std::string_view app_id, std::string_view suffix) {
  // A failed conversion yields an empty name, which start() turns into an error instead of using
  // it.
  return win::to_wide(std::string{app_id} + std::string{suffix}).value_or(L"");
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

HWND find_hand_over_window(const std::wstring& window_class, const std::wstring& title) {
  // Message-only windows are searched first, since Claim creates its window under HWND_MESSAGE;
  // FindWindowW is a second look among top-level windows.
  if (HWND found = FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), title.c_str())) return found;
  return FindWindowW(window_class.c_str(), title.c_str());
}

}  // namespace

namespace copy_data {

std::string encode(const Launch& launch) {
  std::string text = launch.working_folder;
  for (const auto& arg : launch.args) {
    text += '|';
    text += arg;
  }
  // The zero byte is counted in the sent size: folder "C:\w" with arguments a and b becomes
  // "C:\w|a|b", 8 characters plus the zero, 9 bytes.
  text += '\0';
  return text;
}

Launch parse(std::string_view payload) {
  // Without a zero byte, find returns npos and the whole payload is kept.
  const std::string text = utf8::lossy(payload.substr(0, payload.find('\0')));
  Launch launch;
  std::size_t bar = text.find('|');
  launch.working_folder = text.substr(0, bar);
  // Each bar starts one more argument, so "f|a|" gives folder "f" and the arguments "a" and "",
  // while text without a bar gives no arguments.
  while (bar != std::string::npos) {
    const std::size_t start = bar + 1;
    bar = text.find('|', start);
    launch.args.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
  }
  return launch;
}

}  // namespace copy_data

// The first instance's side: the mutex, and the window with its own message-loop thread.
struct Win32SingleInstance::Claim {
  UniqueHandle mutex;
  std::thread window_thread;
  // Written on the window thread before it reports success, so it is set whenever the destructor
  // finds the thread joinable.
  DWORD window_thread_id = 0;
  std::wstring window_class;
  MainLoop* main_loop = nullptr;
  SecondInstanceHandler handler;
  std::chrono::milliseconds timeout{};
  std::size_t max_payload = 0;

  // WM_QUIT makes the thread's GetMessageW return 0, which ends its loop so it destroys the
  // window. The members, the mutex among them, are destroyed only after this body has joined.
  ~Claim() {
    if (window_thread.joinable()) {
      PostThreadMessageW(window_thread_id, WM_QUIT, 0, 0);
      window_thread.join();
    }
  }

  // Runs on the window thread. Only WM_COPYDATA with the tag and a bounded size has an
  // effect: any process of the session can find the window and send it messages.
  LRESULT on_copy_data(const COPYDATASTRUCT& data) {
    // FALSE is the answer the sender reads, and start() takes anything but TRUE as a failed
    // hand-over.
    if (data.dwData != copy_data::kTag) return FALSE;
    // Refused quietly: a log line per message would let any process fill the log.
    if (data.cbData > max_payload || (data.cbData > 0 && data.lpData == nullptr)) return FALSE;
    Launch launch = copy_data::parse(std::string_view{static_cast<const char*>(data.lpData), data.cbData});
    // The sender waits in its send until the main thread has handled the hand-over.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> handled = done->get_future();
    // The handler is copied into the task, which then needs nothing of the Claim when it runs.
    main_loop->post([on_launch = handler, done, launch = std::move(launch)]() mutable {
      on_launch(std::move(launch));
      done->set_value();
    });
    // A timeout is only logged: TRUE still goes back, so the sender reports the launch as handed
    // over.
    if (handled.wait_for(timeout) != std::future_status::ready) {
      log::warn(kTarget, "hand-over not handled in time by the main thread", {});
    }
    return TRUE;
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // lpCreateParams is the Claim passed to CreateWindowExW. Storing it here lets every later
    // message reach it, while messages before WM_NCCREATE see null and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* claim = reinterpret_cast<Claim*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && claim != nullptr && lparam != 0) {
      return claim->on_copy_data(*reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // Creates the window on its own thread; answers once it exists (or failed).
  Result<void> open_window(const std::wstring& title) {
    // Carries ERROR_SUCCESS once the window exists, or else the Win32 error code of the step that
    // failed.
    std::promise<DWORD> created;
    std::future<DWORD> outcome = created.get_future();
    // `created` can be captured by reference because the caller blocks in outcome.get() until the
    // thread has set it.
    window_thread = std::thread{[this, title, &created] {
      const HINSTANCE instance = GetModuleHandleW(nullptr);
      WNDCLASSEXW klass{};
      klass.cbSize = sizeof klass;
      klass.lpfnWndProc = &Claim::window_proc;
      klass.hInstance = instance;
      klass.lpszClassName = window_class.c_str();
      // A class that is still registered, reported as ERROR_CLASS_ALREADY_EXISTS, is used as it
      // is.
      if (RegisterClassExW(&klass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        created.set_value(GetLastError());
        return;
      }
      // HWND_MESSAGE makes a message-only window, which is never shown, is found by
      // find_hand_over_window and gets `this` for window_proc.
      HWND window =
          CreateWindowExW(0, window_class.c_str(), title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
      if (window == nullptr) {
        created.set_value(GetLastError());
        return;
      }
      window_thread_id = GetCurrentThreadId();
      created.set_value(ERROR_SUCCESS);
      MSG message;
      // GetMessageW returns 0 on WM_QUIT and -1 on error; both end the loop.
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      // A window can only be destroyed by the thread that created it, so this happens here after
      // the loop.
      DestroyWindow(window);
      UnregisterClassW(window_class.c_str(), instance);
    }};
    const DWORD code = outcome.get();
    if (code != ERROR_SUCCESS) {
      // The thread has already returned; joining leaves it not joinable, so ~Claim posts nothing
      // to it.
      window_thread.join();
      return fail(AppError::io_text(win::system_error_text("creating the hand-over window", code)));
    }
    return {};
  }
};

Win32SingleInstance::Win32SingleInstance(Win32SingleInstanceOptions options, MainLoop& main_loop)
    : options_{std::move(options)}, main_loop_{main_loop} {}

Win32SingleInstance::~Win32SingleInstance() = default;

Result<SingleInstance::Outcome> Win32SingleInstance::start(const Launch& self,
                                                           SecondInstanceHandler on_second_instance) {
  const std::wstring mutex_name = name_for(options_.app_id, "-sim");
  const std::wstring window_class = name_for(options_.app_id, "-sic");
  const std::wstring title = name_for(options_.app_id, "-siw");
  if (mutex_name.empty() || window_class.empty() || title.empty()) {
    return fail(AppError::io_text("single instance: application id is not UTF-8"));
  }
  // The mutex is not owned at creation: keeping the handle open is what keeps the name alive, so
  // later launches see ERROR_ALREADY_EXISTS.
  UniqueHandle mutex{CreateMutexW(nullptr, FALSE, mutex_name.c_str())};
  if (!mutex) return fail(AppError::io_text(win::system_error_text("CreateMutexW", GetLastError())));
  // Read straight after CreateMutexW, which sets ERROR_ALREADY_EXISTS when it opens an existing
  // mutex; any call in between could overwrite it.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;

  if (existed) {
    if (HWND window = find_hand_over_window(window_class, title)) {
      std::string text = copy_data::encode(self);
      // The size includes the ending zero byte, matching the limit on_copy_data applies to cbData.
      if (text.size() > options_.max_payload_bytes) {
        return fail(AppError::io_text("single instance: command line too long to hand over"));
      }
      COPYDATASTRUCT data{};
      data.dwData = copy_data::kTag;
      data.cbData = static_cast<DWORD>(text.size());
      data.lpData = text.data();
      DWORD_PTR answer = 0;
      // SendMessageTimeoutW returns 0 on timeout or failure, and `answer` receives the window
      // procedure's return value.
      const LRESULT sent = SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                                               static_cast<UINT>(options_.hand_over_timeout.count()), &answer);
      // Every other result, refusal or timeout, leaves this process running without a claim of its
      // own.
      if (sent != 0 && answer == TRUE) return Outcome::handed_over;
      log::warn(kTarget, "hand-over to the running instance failed; starting beside it", {});
      return Outcome::running_beside;
    }
    // The first instance has not made its window yet, or has just ended: start in full.
  }

  // Reached when the mutex was new, or when it existed but no window matched the class and title.
  // In the latter case this process opens its own window as well and reports running_beside.
  auto claim = std::make_unique<Claim>();
  claim->mutex = std::move(mutex);
  claim->window_class = window_class;
  claim->main_loop = &main_loop_;
  claim->handler = std::move(on_second_instance);
  claim->timeout = options_.hand_over_timeout;
  claim->max_payload = options_.max_payload_bytes;
  // On failure the Claim is destroyed here, which closes the mutex handle.
  if (auto opened = claim->open_window(title); !opened) return fail(opened.error());
  claim_ = std::move(claim);
  return existed ? Outcome::running_beside : Outcome::first;
}

Launch windows_this_launch() {
  Launch launch;
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    // GetCurrentDirectoryW returns the length without the terminator when it fits, and otherwise
    // the size needed with it. For a 300-character folder and a 260-character buffer it returns
    // 301, the buffer grows to 301, and the retry returns 300.
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    // Zero means the call failed, and the folder stays empty.
    if (length == 0) {
      folder.clear();
      break;
    }
    if (length < folder.size()) {
      folder.resize(length);
      break;
    }
    folder.resize(length);
  }
  launch.working_folder = win::to_utf8(folder);
  int count = 0;
  // The array is one LocalAlloc block and is freed with LocalFree.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv != nullptr) {
    for (int i = 0; i < count; ++i) launch.args.push_back(win::to_utf8(argv[i]));
    LocalFree(argv);
  }
  return launch;
}

}  // namespace velno::platform
