#include "platform/host/host.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#define QUIBBET_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#define QUIBBET_SANITIZED 1
#endif
#endif

#include "platform/host/door_log.h"
#include "platform/host/host_machine.h"
#include "platform/host/host_settings.h"
#include "platform/host/links/com_settings.h"
#include "platform/host/serve.h"
#include "platform/host/signals.h"
#include "platform/host/terminal_modes.h"
#include "platform/host/terminal_screen.h"
#include "platform/program.h"

namespace {

// A closed stdin, stdout or stderr would be taken over by the next open
// (the signal pipe, a file): the door would read its own output. Each is
// held by /dev/null instead, and a stdin held so reads as input ended.
void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

bool remote_run = false;

// Whether the command line names a drop file, read from argv as it stands
// (the tail rule: runs of characters above 32), or asks for the door
// server, without allocating.
bool RemoteRunFromArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--serve", 7) == 0) return true;
    bool start = true;
    for (const char* c = a; *c != '\0'; ++c) {
      const bool blank = static_cast<unsigned char>(*c) <= 32;
      if (start && !blank && (*c == '/' || *c == '-') && (c[1] == 'D' || c[1] == 'd')) return true;
      start = blank;
    }
  }
  return false;
}

// Memory that runs out anywhere ends the door with one line and a run-time
// error code, the terminal put back first; never an abort with a core.
// Nothing here may allocate.
void OutOfMemory() {
  EmergencyRestore();
  if (!remote_run) {
    static constexpr char kLine[] = "quibbet: run-time error 203 (heap overflow): out of memory\n";
    (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
  }
  WriteDoorLogWithoutMemory("end: run-time error 203 (heap overflow): out of memory, exit code 203");
  _exit(kExitOutOfMemory);
}

// Every setting of the sysop's, read once at the start and handed down.
HostSettings& Settings() {
  static HostSettings settings;
  static bool read = false;
  if (!read) {
    read = true;
    ReadHostSettings(settings, SetDoorLogFile);
  }
  return settings;
}

// The static objects of every file are made before HostMain runs, and some
// allocate: the handler is set before any of them (the lowest priority
// number runs first), and the settings read, so that the log knows its
// file. glibc hands every initializer the command line.
__attribute__((constructor(101))) void SetUpBeforeStaticObjects(int argc, char** argv, char**) {
  remote_run = RemoteRunFromArguments(argc, argv);
  std::set_new_handler(OutOfMemory);
  (void)Settings();
}

}  // namespace

void HostMain(int argc, char** argv, void (*program)(), const char* door_title) {
  ReserveStandardDescriptors();
  std::set_new_handler(OutOfMemory);
  remote_run = RemoteRunFromArguments(argc, argv);
  SetDoorLogGuard(!remote_run, LogIsCallersLine);
  HostSettings& settings = Settings();
  ServeProtocol serve = ServeProtocol::kNone;
  if (std::string error; !ServeArgument(argc, argv, serve, error)) {
    ReportEndToSysop(remote_run, error, kExitServeSetting);
    std::exit(kExitServeSetting);
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string tail = CommandTailFrom(args);
  // A link setting that cannot work stops the door here, before anything
  // reaches a caller or the screen.
  ComSettings com_settings;
  if (std::string error; !ReadComSettings(environ, com_settings, error)) {
    ReportEndToSysop(remote_run, error, kExitComSetting);
    std::exit(kExitComSetting);
  }
  // The keyboard's decoder asks the locale when the machine is made; a
  // door server's call has no keyboard, and its screens set it themselves.
  if (serve == ServeProtocol::kNone) UseUtf8Locale();
  InstallSignalHandlers();
#ifdef QUIBBET_SANITIZED
  // A sanitizer report ends the program without a signal: the terminal
  // still has to come back. With gcc, UBSan is a runtime of its own with
  // its own callback.
  __sanitizer_set_death_callback(EmergencyRestore);
  if (void* ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD)) {
    using SetCallback = void (*)(void (*)());
    if (auto set = reinterpret_cast<SetCallback>(dlsym(ubsan, "__sanitizer_set_death_callback"))) set(EmergencyRestore);
    dlclose(ubsan);
  }
#endif

  // The door server takes its caller before anything else: the header or
  // the name decides the drop file the door reads.
  ServedCall served;
  if (serve != ServeProtocol::kNone) {
    TakeServedCall(serve, door_title, com_settings.charset, settings, served);
    tail = served.tail;
  }

  static HostMachine machine;
  machine.Configure(remote_run, settings, com_settings);
  if (served.link)
    machine.ServeCaller(served.setting, std::move(served.link), std::move(served.drop_path),
                        std::move(served.drop_file));
  PlatformStartup(machine, tail);
  program();
  ProgramExit(0);
}
