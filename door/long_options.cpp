#include "door/long_options.h"

namespace {

// The command line and the settings, as the manual page has them. One text,
// to grow with the door's options.
constexpr std::string_view kHelp = R"(Usage: quibbet /N<node> /D<drop file>   play a call the BBS hands over
       quibbet /L                       play a local call at this terminal
       quibbet [/? | /H]                show the usage screen
       quibbet --help | --version       show this summary | the version

Switches begin with / or -, in any letter case; a value follows its letter
without a space.
  /D<path>  the drop file (DOOR.SYS, DORINFOx.DEF or DOOR32.SYS) with its
            full path or relative to the working directory, or the folder
            that holds it
  /N<node>  the node number shown on the status bar
  /L        a local call: asks for a name (Enter alone is Sysop)
  /? or /H  the usage screen; so does no argument, or a switch the door
            does not know

The questions are read from QUESTION.DAT in the working directory.

Settings (environment variables):
  QUIBBET_COM<n>      the caller's link of COM<n>: stdio (the default),
                      serial:<device>[,<rate>][,local][,noflow],
                      telnet:[<address>:]<port> or connect:<host>:<port>
  QUIBBET_CHARSET     the caller's character set: cp437 (the default) or utf8
  QUIBBET_SOCKET      a socket DOOR32.SYS hands down: telnet (the default) or
                      raw (the BBS does the telnet work itself)
  QUIBBET_QUESTIONS   the question file to read instead of QUESTION.DAT
  QUIBBET_LOG         the log file, appended to (unset: syslog, ident quibbet)
  QUIBBET_LOG_SCREEN  1: a remote run's last screen goes into the log
  QUIBBET_LOCAL       a terminal on which the sysop watches a remote call
  QUIBBET_LOCAL_TERM  that terminal's type (default: TERM)
  TERM, NO_COLOR      the local screen's terminal type; NO_COLOR: no colours

Exit status: 0 every orderly end; 255 Ctrl-C, or a local run's input ended;
78 a link setting that cannot be used; 203 out of memory; others a DOS
run-time error (2 file not found, 5 access denied, 100 disk read error).

More in the manual page quibbet(6) and the sysop's guide, SYSOPS.md.
)";

constexpr std::string_view kVersion = "quibbet 1.7\nCopyright (c) the Quibbet project, under the MIT License.\n";

}  // namespace

std::optional<std::string_view> LongOptionText(std::string_view first_argument) {
  if (first_argument == "--help") return kHelp;
  if (first_argument == "--version") return kVersion;
  return std::nullopt;
}
