#include "platform/host/host.h"

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include <langinfo.h>

#include "platform/host/host_machine.h"
#include "platform/host/signals.h"
#include "platform/program.h"

void HostMain(int argc, char** argv, void (*program)()) {
  // The local screen shows CP437 as Unicode, which needs a UTF-8 locale;
  // without one from the environment, C.UTF-8 is nearly always there.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  InstallSignalHandlers();

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  static HostMachine machine;
  PlatformStartup(machine, CommandTailFrom(args));
  program();
  ProgramExit(0);
}
