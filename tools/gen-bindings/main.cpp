// velno-gen-bindings [OUTPUT]: writes the pages' typed bindings to OUTPUT (standard output
// without one). Run by the regenerate-bindings target and by the bindings golden test.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "typescript_writer.hpp"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: velno-gen-bindings [OUTPUT]\n";
    return 2;
  }
  const std::string text = velno::gen_bindings::render_typescript();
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
