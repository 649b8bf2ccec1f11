// Entry point of build/quibbet: the door on the real Linux machine.
#include <cstdio>

#include "door/long_options.h"
#include "door/quibbet.h"
#include "platform/host/host.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    if (auto text = LongOptionText(argv[1])) {
      std::fwrite(text->data(), 1, text->size(), stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
  }
  HostMain(argc, argv, QuibbetMain);
}
