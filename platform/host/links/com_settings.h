// Which link stands behind each FOSSIL port, as the sysop chose it in the
// environment, read and checked once at start-up so that a setting that
// cannot work stops the door before anything reaches a caller.
//
//   QUIBBET_COM<n>   link of COM<n> (FOSSIL port n-1); absent = stdio
//     stdio                                the caller on stdin/stdout
//     serial:<device>[,<rate>][,local][,noflow]
//                                          a tty device in raw mode
//     telnet:[<address>:]<port>            wait for one telnet caller
//     connect:<host>:<port>                connect to a BBS that waits for
//                                          the door there (raw bytes)
//   A DOOR32.SYS may pass the caller down as a descriptor instead: COM1
//   then takes it, unless the sysop set QUIBBET_COM1.
//   QUIBBET_CHARSET  cp437 (default) or utf8: what the caller's terminal takes
//   QUIBBET_SOCKET   telnet (default) or raw: what a handed socket carries
//                    (raw: the BBS does the telnet work, as Synchronet's
//                    passthru socket does)
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <termios.h>

// Exit code of a door whose link setting cannot be used (sysexits' EX_CONFIG).
constexpr int kExitComSetting = 78;

// kRlogin: the door server's RLogin caller (never a QUIBBET_COM<n> value).
enum class LinkKind { kStdio, kSerial, kTelnet, kConnect, kRlogin };
enum class Charset { kCp437, kUtf8 };

// One parsed QUIBBET_COM<n> value: the link the sysop chose for a port.
struct ComSetting {
  LinkKind kind = LinkKind::kStdio;
  // serial
  std::string device;
  int rate = 0;         // 0: keep the rate the device has
  bool local = false;   // ignore the modem lines (no carrier detect)
  bool flow = true;     // RTS/CTS hardware flow control
  // telnet: the address to listen on; connect: the host to connect to
  std::string address = "127.0.0.1";
  int tcp_port = 0;
  // A descriptor the BBS passed down (DOOR32.SYS): a serial line, or a
  // telnet socket already connected and negotiated.
  bool handed = false;
  int fd = -1;
  // A handed socket on which the BBS does the telnet work: bytes pass as
  // they are.
  bool raw = false;

  std::string text;  // as the sysop wrote it, for messages
};

// Every port's ComSetting and the caller's character set, as read at
// start-up. The links opened from them are OpenLinks (open_links.h).
struct ComSettings {
  std::map<int, ComSetting> ports;  // by FOSSIL port (0 = COM1)
  Charset charset = Charset::kCp437;
  bool raw_socket = false;  // QUIBBET_SOCKET=raw
  // The link of a FOSSIL port: stdio unless the sysop named another.
  ComSetting For(int port) const;
  // A drop file passed the caller of port down as descriptor fd (a serial
  // line or a telnet socket). False, changing nothing, when the sysop set
  // that port's link: the sysop's choice wins.
  bool HandOver(int port, LinkKind kind, int fd);
};

// text with ASCII letters lowered, whatever the locale: settings and the
// words a peer sends (terminal types) compare without case.
std::string LowerAscii(std::string_view text);

// One QUIBBET_COM<n> value. False with a message naming what is wrong.
bool ParseComSetting(std::string_view value, ComSetting& setting, std::string& error);

// Every QUIBBET_COM<n>, QUIBBET_CHARSET and QUIBBET_SOCKET in env (NAME=value entries,
// ending with a null pointer). False with a message at the first bad one.
bool ReadComSettings(const char* const* env, ComSettings& settings, std::string& error);

// The termios speed of a serial rate in bits per second; false if the
// rate is not one a tty can be set to.
bool SerialSpeed(int rate, speed_t& speed);
