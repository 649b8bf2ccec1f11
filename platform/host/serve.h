// The door server: `quibbet --serve rlogin` and `quibbet --serve telnet`.
// A super-server (inetd, or systemd with Accept=yes) accepts the caller and
// starts one door for the connection, on stdin and stdout or as the one
// descriptor systemd passes (LISTEN_FDS=1, descriptor 3). The door reads
// who calls from the RLogin header, or asks a telnet caller's terminal for
// its type and the caller for a name, and then runs as for a BBS's caller,
// from a DOOR32.SYS it writes in memory.
//
// Everything the peer sends is display text only: it is cut to the
// fields' capacities, control characters are taken out, and none of it
// ever names a file, a path or a setting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/host_settings.h"
#include "platform/host/links/com_settings.h"
#include "platform/host/links/host_link.h"

enum class ServeProtocol { kNone, kRlogin, kTelnet };

// `--serve rlogin`, `--serve=telnet` anywhere on the command line. kNone
// when absent; false with error when --serve names no protocol we serve.
bool ServeArgument(int argc, char** argv, ServeProtocol& protocol, std::string& error);

// The caller's name from an RLogin header's server user name: the player's
// name in every client and gateway, where the client user name may be a
// password (SyncTERM sends its entry's password there). A "[TAG]" before
// it (ENiGMA's door-server modules say which BBS the caller comes from so)
// is left out. Display text, at most 35 characters; empty when there is none.
std::string RloginCallerName(std::string_view server_user);

// The emulation a terminal type asks for: 2 (AVATAR) for avatar and avt,
// 0 (ASCII) for dumb, ascii and tty, else 1 (ANSI: ansi, ansi-bbs, xterm,
// vt100, syncterm, pc-ansi and the like). Letter case does not count.
std::uint8_t EmulationForTerminal(std::string_view type);
// The rate of an RLogin speed field ("115200"); 0 when it is none.
std::int32_t RateFromSpeed(std::string_view speed);
// Text from the peer as the door shows it: control characters out, UTF-8
// turned into the PC's characters (those it lacks dropped), at most
// capacity characters.
std::string PeerText(std::string_view raw, std::size_t capacity);
// The node of a service instance: systemd numbers the connections of an
// Accept=yes socket from 0 ("3-127.0.0.1:513-192.0.2.7:1022" is the
// fourth), so the node is that number + 1, counted round within 1..255;
// 1 without a number.
int NodeFromInstance(std::string_view instance);
// QUIBBET_MINUTES: the caller's minutes, 1 to 9999; 60 when unset. False
// with error for anything else.
bool MinutesSetting(const char* value, int& minutes, std::string& error);

// What the DOOR32.SYS of a served call says.
struct ServedCaller {
  std::string name;  // door text, at most 35 characters
  std::uint8_t emulation = 1;
  std::int32_t rate = 0;  // 0: the reader's default
  int node = 1;
  int minutes = 60;
};
std::string Door32For(const ServedCaller& caller);

// The local login's line, typed on the caller's screen: Enter ends it,
// Backspace or DEL takes the last character back, other control keys and
// the cursor and function keys (0 and a scan code) do nothing, and it
// holds at most 126 characters, taken as typed.
class NameLine {
 public:
  static constexpr std::size_t kMaxLine = 126;
  // One key (as the key decoder gives them); echo gets what to show the
  // caller. True once Enter has ended the line.
  bool Key(std::uint8_t key, std::string& echo);
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  bool scan_next_ = false;
};

// The local login's screen for a caller in emulation (0 ASCII, 1 ANSI,
// 2 AVATAR): the screen cleared, "* <title> Local Login", then the name
// prompt, in the login's tints; again: the prompt alone on a new line.
std::string LoginScreen(std::uint8_t emulation, std::string_view title, bool again);

// A call taken over from the super-server, ready for the door.
struct ServedCall {
  std::unique_ptr<HostLink> link;  // COM1's link
  ComSetting setting;              // how messages name it
  std::string drop_path;           // where the DOOR32.SYS is held (a host path)
  std::string drop_file;           // its content
  std::string tail;                // the command line that reads it
};

// Exit code of a door server whose connection or setting cannot be used.
constexpr int kExitServeSetting = kExitComSetting;

// Takes the connection, reads the caller's header or name and fills call.
// Ends the program itself, with a log line, when there is no caller to run
// the door for: exit code 0 for a caller who leaves or sends no usable
// header (nothing is sent then), kExitServeSetting for a door started
// without a connection or with a bad QUIBBET_MINUTES. A door without a
// sysop's terminal has no terminal type from then on (settings.term empty).
void TakeServedCall(ServeProtocol protocol, std::string_view title, Charset charset, HostSettings& settings,
                    ServedCall& call);
