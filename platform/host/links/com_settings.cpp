#include "platform/host/links/com_settings.h"

#include <array>
#include <charconv>
#include <cstring>

#include <arpa/inet.h>

namespace {

struct Rate {
  int bps;
  speed_t speed;
};
constexpr std::array<Rate, 22> kRates = {{
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {4000000, B4000000},
}};

// A decimal number made of digits only, within [low, high].
bool Number(std::string_view text, int low, int high, int& out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < low || value > high) return false;
  out = value;
  return true;
}

bool ParseSerial(std::string_view rest, ComSetting& setting, std::string& error) {
  // Device names may hold colons (/dev/serial/by-path/...): options follow
  // after commas.
  const std::size_t comma = rest.find(',');
  setting.device = std::string(rest.substr(0, comma));
  if (setting.device.empty() || setting.device[0] != '/') {
    error = "a serial link needs the device's full path, e.g. serial:/dev/ttyS0";
    return false;
  }
  std::string_view options = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  while (comma != std::string_view::npos) {
    const std::size_t next = options.find(',');
    const std::string option = LowerAscii(options.substr(0, next));
    speed_t speed;
    int rate = 0;
    if (option == "local") {
      setting.local = true;
    } else if (option == "noflow") {
      setting.flow = false;
    } else if (Number(option, 1, 99999999, rate) && SerialSpeed(rate, speed)) {
      setting.rate = rate;
    } else {
      error = "unknown serial option \"" + option + "\" (a rate such as 38400, local or noflow)";
      return false;
    }
    if (next == std::string_view::npos) break;
    options.remove_prefix(next + 1);
  }
  return true;
}

// "host:port", "[IPv6]:port", or a port alone (no host). False, with the
// error, for a bracketed address without ":port" after it.
bool SplitHostPort(std::string_view rest, std::string_view kind, std::string_view& host, std::string_view& port,
                   std::string& error) {
  host = port = {};
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      error = "write an IPv6 address in brackets with the port after it, e.g. " + std::string(kind) + ":[::1]:2323";
      return false;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  } else {
    port = rest;
  }
  return true;
}

bool ParseTelnet(std::string_view rest, ComSetting& setting, std::string& error) {
  std::string_view address, port;
  if (!SplitHostPort(rest, "telnet", address, port, error)) return false;
  if (!Number(port, 1, 65535, setting.tcp_port)) {
    error = "a telnet link needs a TCP port from 1 to 65535, e.g. telnet:2323";
    return false;
  }
  if (address.empty() || LowerAscii(address) == "localhost") {
    setting.address = "127.0.0.1";
    return true;
  }
  setting.address = std::string(address);
  unsigned char buf[16];
  if (inet_pton(AF_INET, setting.address.c_str(), buf) != 1 && inet_pton(AF_INET6, setting.address.c_str(), buf) != 1) {
    error = "\"" + setting.address + "\" is not an IP address to listen on (e.g. 127.0.0.1, 0.0.0.0, [::])";
    return false;
  }
  return true;
}

bool ParseConnect(std::string_view rest, ComSetting& setting, std::string& error) {
  constexpr const char* kForm = "a connect link needs a host and a TCP port, e.g. connect:127.0.0.1:2323";
  std::string_view host, port;
  if (!SplitHostPort(rest, "connect", host, port, error)) return false;
  if (host.empty() || !Number(port, 1, 65535, setting.tcp_port)) {
    error = kForm;
    return false;
  }
  setting.address = std::string(host);
  unsigned char buf[16];
  if (inet_pton(AF_INET, setting.address.c_str(), buf) == 1 || inet_pton(AF_INET6, setting.address.c_str(), buf) == 1)
    return true;
  // Otherwise a host name: letters, digits, hyphens and dots.
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) {
      error = "\"" + setting.address + "\" is neither an IP address nor a host name";
      return false;
    }
  }
  return true;
}

}  // namespace

std::string LowerAscii(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool SerialSpeed(int rate, speed_t& speed) {
  for (const Rate& r : kRates)
    if (r.bps == rate) {
      speed = r.speed;
      return true;
    }
  return false;
}

ComSetting ComSettings::For(int port) const {
  auto it = ports.find(port);
  if (it != ports.end()) return it->second;
  ComSetting stdio;
  stdio.text = "stdio";
  return stdio;
}

bool ComSettings::HandOver(int port, LinkKind kind, int fd) {
  auto it = ports.find(port);
  if (it != ports.end() && !it->second.handed) return false;
  ComSetting setting;
  setting.kind = kind;
  setting.handed = true;
  setting.fd = fd;
  setting.raw = kind == LinkKind::kTelnet && raw_socket;
  setting.text = std::string("DOOR32.SYS ") + (kind == LinkKind::kSerial ? "serial line" : "socket") + " handle " +
                 std::to_string(fd);
  ports[port] = setting;
  return true;
}

bool ParseComSetting(std::string_view value, ComSetting& setting, std::string& error) {
  setting = ComSetting{};
  setting.text = std::string(value);
  const std::size_t colon = value.find(':');
  const std::string kind = LowerAscii(value.substr(0, colon));
  const std::string_view rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  if (kind == "stdio" && colon == std::string_view::npos) {
    setting.kind = LinkKind::kStdio;
    return true;
  }
  if (kind == "serial" && colon != std::string_view::npos) {
    setting.kind = LinkKind::kSerial;
    return ParseSerial(rest, setting, error);
  }
  if (kind == "telnet" && colon != std::string_view::npos) {
    setting.kind = LinkKind::kTelnet;
    return ParseTelnet(rest, setting, error);
  }
  if (kind == "connect" && colon != std::string_view::npos) {
    setting.kind = LinkKind::kConnect;
    return ParseConnect(rest, setting, error);
  }
  error = "not a link: use stdio, serial:<device>, telnet:[<address>:]<port> or connect:<host>:<port>";
  return false;
}

bool ReadComSettings(const char* const* env, ComSettings& settings, std::string& error) {
  settings = ComSettings{};
  constexpr std::string_view kComPrefix = "QUIBBET_COM";
  constexpr std::string_view kCharset = "QUIBBET_CHARSET";
  constexpr std::string_view kSocket = "QUIBBET_SOCKET";
  for (; env != nullptr && *env != nullptr; ++env) {
    const std::string_view entry(*env);
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, equals), value = entry.substr(equals + 1);
    if (name == kCharset) {
      const std::string v = LowerAscii(value);
      if (v == "cp437" || v.empty()) {
        settings.charset = Charset::kCp437;
      } else if (v == "utf8" || v == "utf-8") {
        settings.charset = Charset::kUtf8;
      } else {
        error = std::string(entry) + ": use cp437 or utf8";
        return false;
      }
      continue;
    }
    if (name == kSocket) {
      const std::string v = LowerAscii(value);
      if (v == "telnet" || v.empty()) {
        settings.raw_socket = false;
      } else if (v == "raw") {
        settings.raw_socket = true;
      } else {
        error = std::string(entry) + ": use telnet or raw";
        return false;
      }
      continue;
    }
    if (name.substr(0, kComPrefix.size()) != kComPrefix) continue;
    const std::string_view number = name.substr(kComPrefix.size());
    int com = 0;
    // COM1 is FOSSIL port 0, and the door can name ports up to 65536.
    if (number.empty() || number[0] == '0' || !Number(number, 1, 65536, com)) {
      if (number.empty() || (number[0] >= '0' && number[0] <= '9')) {
        error = std::string(name) + ": not a port; name it QUIBBET_COM1, QUIBBET_COM2, ...";
        return false;
      }
      continue;  // another setting that merely begins the same way
    }
    ComSetting setting;
    std::string why;
    if (!ParseComSetting(value, setting, why)) {
      error = std::string(entry) + ": " + why;
      return false;
    }
    settings.ports[com - 1] = setting;
  }
  return true;
}
