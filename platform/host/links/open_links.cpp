#include "platform/host/links/open_links.h"

#include "platform/host/links/connect_link.h"
#include "platform/host/links/serial_link.h"
#include "platform/host/links/telnet_link.h"

HostLink& OpenLinks::For(int port) {
  const ComSetting setting = settings_.For(port);
  if (setting.kind == LinkKind::kStdio) {
    if (!stdio_) {
      stdio_ = std::make_unique<StdioLink>();
      stdio_->before_open = [this] {
        if (before_stdio_open) before_stdio_open();
      };
      stdio_->SetCharset(settings_.charset);
    }
    return *stdio_;
  }
  std::unique_ptr<HostLink>& link = links_[port];
  if (!link) {
    if (setting.kind == LinkKind::kSerial) {
      link = std::make_unique<SerialLink>(setting);
    } else if (setting.kind == LinkKind::kConnect) {
      link = std::make_unique<ConnectLink>(setting);
    } else {
      link = std::make_unique<TelnetLink>(setting);
    }
    Attach(*link, setting, port);
  }
  return *link;
}

void OpenLinks::Attach(HostLink& link, const ComSetting& setting, int port) {
  link.SetCharset(settings_.charset);
  link.wait_readable = [this](int fd) { return wait_readable ? wait_readable(fd) : true; };
  if (wait_writable) link.wait_writable = [this](int fd, int timeout_ms) { return wait_writable(fd, timeout_ms); };
  const std::string named =
      (setting.handed ? std::string() : "QUIBBET_COM" + std::to_string(port + 1) + "=") + setting.text + ": ";
  link.on_unusable = [this, named](const std::string& why) {
    if (on_unusable) on_unusable(named + why);
  };
}

void OpenLinks::Preset(int port, ComSetting setting, std::unique_ptr<HostLink> link) {
  setting.handed = true;
  settings_.ports[port] = setting;
  Attach(*link, setting, port);
  links_[port] = std::move(link);
}

bool OpenLinks::HandOver(int port, LinkKind kind, int fd) {
  auto it = links_.find(port);
  if (it != links_.end() && it->second->EverOpened()) return false;
  if (settings_.For(port).kind == LinkKind::kStdio && stdio_ && stdio_->EverOpened()) return false;
  if (!settings_.HandOver(port, kind, fd)) return false;
  if (it != links_.end()) links_.erase(it);
  return true;
}

namespace {

template <typename F>
void Each(const std::unique_ptr<StdioLink>& stdio, const std::map<int, std::unique_ptr<HostLink>>& links, F f) {
  if (stdio) f(*stdio);
  for (const auto& [port, link] : links) f(*link);
}

}  // namespace

void OpenLinks::Flush() {
  Each(stdio_, links_, [](HostLink& l) { l.Flush(); });
}

void OpenLinks::CloseAll(int flush_timeout_ms) {
  Each(stdio_, links_, [flush_timeout_ms](HostLink& l) {
    if (!l.IsOpen()) return;
    l.Flush(flush_timeout_ms);
    l.Close();
  });
}

void OpenLinks::AddPollFds(Wait& wait) const {
  Each(stdio_, links_, [&](HostLink& l) { wait.Add(l.PollFd(), HostLink::kPollEvents); });
}

void OpenLinks::AfterWait(const Wait& wait) {
  Each(stdio_, links_, [&](HostLink& l) {
    const int fd = l.PollFd();
    short revents = 0;
    bool polled = false;
    for (std::size_t i = 0; i < wait.Count() && fd >= 0 && !polled; ++i) {
      polled = wait.At(i).fd == fd;
      if (polled) revents = wait.At(i).revents;
    }
    if (fd >= 0 && !polled) revents = ReadyNow(fd, HostLink::kPollEvents);
    l.AfterWait(revents);
  });
}

bool OpenLinks::HasInput() const {
  bool any = false;
  Each(stdio_, links_, [&](HostLink& l) { any = any || (l.IsOpen() && l.HasInput()); });
  return any;
}

int OpenLinks::KeysDueMs() const {
  int soonest = -1;
  Each(stdio_, links_, [&](HostLink& l) {
    const int due = l.KeysDueMs();
    if (due >= 0 && (soonest < 0 || due < soonest)) soonest = due;
  });
  return soonest;
}

bool OpenLinks::CallerGone() const {
  bool any = false;
  Each(stdio_, links_, [&](HostLink& l) { any = any || (l.IsOpen() && l.Gone()); });
  return any;
}

bool OpenLinks::EverOpened() const {
  bool any = false;
  Each(stdio_, links_, [&](HostLink& l) { any = any || l.EverOpened(); });
  return any;
}

std::size_t OpenLinks::LineFds(int* fds, std::size_t room) const {
  std::size_t n = 0;
  Each(stdio_, links_, [&](HostLink& l) {
    if (!l.IsOpen()) return;
    for (const int fd : {l.InFd(), l.OutFd()})
      if (fd >= 0 && n < room) fds[n++] = fd;
  });
  return n;
}
