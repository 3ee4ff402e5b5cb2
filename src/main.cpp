// The process entry: everything happens in run(), which never returns.
#include "lib.hpp"

int main(int argc, char** argv) { velno::run(argc, argv); }
