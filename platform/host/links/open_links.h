// The links of the real machine, one per FOSSIL port as the sysop chose it
// (stdio unless QUIBBET_COM<n> names another), made when the door first
// uses the port. The machine polls them all while it waits, and after
// each wait lets them read what came (the only reads of their lines); it
// flushes them all before it sleeps.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/host/links/com_settings.h"
#include "platform/host/links/host_link.h"
#include "platform/host/links/stdio_link.h"
#include "platform/host/wait.h"

class OpenLinks {
 public:
  void Configure(const ComSettings& settings) { settings_ = settings; }
  HostLink& For(int port);
  // The link of port made already (the door server's caller, its
  // connection handed over and its header or name read), with the setting
  // that stands for it in messages.
  void Preset(int port, ComSetting setting, std::unique_ptr<HostLink> link);
  // A drop file passed port's caller down as descriptor fd; see
  // ComSettings::HandOver. False also once the port's link is open.
  bool HandOver(int port, LinkKind kind, int fd);
  // How port's link is set (for messages).
  ComSetting SettingFor(int port) const { return settings_.For(port); }

  void Flush();
  void CloseAll(int flush_timeout_ms);
  // Adds the input fds to the machine's wait, as many as it has room for.
  void AddPollFds(Wait& wait) const;
  // After each of the machine's waits, whatever ended it: every open link
  // reads what wait found ready on its fd (a link the wait had no room
  // for looks at its fd now), then takes its due keys and its carrier.
  // See HostLink::AfterWait.
  void AfterWait(const Wait& wait);
  // An open link holds bytes from its caller.
  bool HasInput() const;
  // The soonest a caller's pending key sequence counts as typed, in
  // milliseconds; -1 when none waits.
  int KeysDueMs() const;
  // The caller of an open link is gone: waits may end early.
  bool CallerGone() const;
  // A caller has been connected at some point.
  bool EverOpened() const;
  // The descriptors of the open links' lines, at most room of them;
  // returns how many.
  std::size_t LineFds(int* fds, std::size_t room) const;

  std::function<void()> before_stdio_open;
  std::function<bool(int fd)> wait_readable;
  std::function<int(int fd, int timeout_ms)> wait_writable;
  // An Open failed for a reason the sysop has to fix; the text names the
  // setting and the reason.
  std::function<void(const std::string& why)> on_unusable;

 private:
  void Attach(HostLink& link, const ComSetting& setting, int port);
  ComSettings settings_;
  std::map<int, std::unique_ptr<HostLink>> links_;  // by port; stdio ports share one
  std::unique_ptr<StdioLink> stdio_;
};
