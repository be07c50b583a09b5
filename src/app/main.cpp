#include <cstdio>
#include <cstdlib>

#include "app/application.h"

int main(int argc, char** argv) {
  int status = quillmere::app::run(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  // A task blocked in a client library must not hold the process after the exit pass.
  std::_Exit(status);
}
