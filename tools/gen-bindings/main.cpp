// velno-gen-bindings [--ipc-commands] [OUTPUT]: writes the pages' typed bindings (with
// --ipc-commands: the command methods over them) to OUTPUT, standard output without one. Run by
// the regenerate-bindings target and by the bindings golden tests.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "typescript_writer.hpp"

int main(int argc, char** argv) {
  bool ipc_commands = false;
  if (argc > 1 && std::string_view{argv[1]} == "--ipc-commands") {
    ipc_commands = true;
    --argc;
    ++argv;
  }
  if (argc > 2) {
    std::cerr << "usage: velno-gen-bindings [--ipc-commands] [OUTPUT]\n";
    return 2;
  }
  const std::string text =
      ipc_commands ? velno::gen_bindings::render_ipc_commands() : velno::gen_bindings::render_typescript();
  if (argc == 1) {
    std::cout << text;
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  std::ofstream file{argv[1], std::ios::binary | std::ios::trunc};
  file << text;
  file.close();
  if (!file) {
    std::cerr << "velno-gen-bindings: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
