// velno-single-instance-probe.exe: the Windows single-instance service on a Win32 main loop,
// for tests that start several processes. Prints one line with the outcome ("first",
// "handed_over", "running_beside"); the first instance then prints each hand-over it
// receives as one JSON-like line and runs until killed. Exit code 0 after a hand-over.
#include <cstdio>
#include <string>

#include "platform/windows/win32_main_loop.hpp"
#include "platform/windows/win32_single_instance.hpp"

namespace {

void print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  using namespace velno::platform;
  auto loop = Win32MainLoop::create();
  if (!loop) return 3;
  Win32SingleInstance single{Win32SingleInstanceOptions{.app_id = "com.velno.probe"}, **loop};
  auto outcome = single.start(windows_this_launch(), [](Launch launch) {
    std::string line = "received " + launch.working_folder;
    for (const auto& arg : launch.args) line += " | " + arg;
    print(line);
  });
  if (!outcome) return 4;
  switch (*outcome) {
    case SingleInstance::Outcome::handed_over: print("handed_over"); return 0;
    case SingleInstance::Outcome::running_beside: print("running_beside"); break;
    case SingleInstance::Outcome::first: print("first"); break;
  }
  return (*loop)->run();
}
