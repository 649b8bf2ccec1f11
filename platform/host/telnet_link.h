// The door as its own telnet server: listens on an address and port, takes
// one caller, and speaks telnet to them through libtelnet. Binary both
// ways, the door echoes and suppresses go-ahead, so a telnet client sends
// every key at once and shows only what the door sends. Or the caller's
// socket is handed to it (a DOOR32.SYS handle), with the options already
// negotiated by the BBS.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/host/host_link.h"
#include "platform/host/link_settings.h"

struct telnet_t;
union telnet_event_t;

// Telnet framing, without sockets: door data in, wire bytes out, and the
// reverse. IAC is doubled on the way out and undone on the way in; CR NUL,
// CR LF and a lone LF each arrive as one Enter (CR).
class TelnetSession {
 public:
  TelnetSession();
  ~TelnetSession();
  TelnetSession(const TelnetSession&) = delete;
  TelnetSession& operator=(const TelnetSession&) = delete;

  // The options asked for when a caller connects.
  void Start(std::string& wire);
  void Send(std::string_view data, std::string& wire);
  // data gets what the caller typed; wire gets any protocol replies.
  void Receive(const char* bytes, std::size_t size, std::string& data, std::string& wire);
  // The caller's window size from NAWS; 0 until told.
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Data(const char* bytes, std::size_t size);

  telnet_t* telnet_ = nullptr;
  std::string* wire_ = nullptr;
  std::string* data_ = nullptr;
  bool after_cr_ = false;
  int columns_ = 0, rows_ = 0;
};

class TelnetLink : public HostLink {
 public:
  explicit TelnetLink(const LinkSetting& setting) : spec_(setting) {}
  ~TelnetLink() override;

  std::string Identification() const override;
  // The session of the caller now connected, or null.
  const TelnetSession* Session() const { return session_.get(); }

 protected:
  // Listens, waits for one caller, stops listening. The door's start
  // waits here. A handed socket is taken at once.
  bool Connect() override;
  void Disconnect() override;
  void Frame(std::string_view door_bytes, std::string& wire) override;
  void Unframe(const char* data, std::size_t size, std::string& door_bytes) override;

 private:
  bool Listen();
  // Takes the handed descriptor, once it has checked it is a connected
  // stream socket.
  bool Adopt();
  std::string Endpoint() const;

  LinkSetting spec_;
  int listen_fd_ = -1, fd_ = -1;
  std::unique_ptr<TelnetSession> session_;
  std::string scratch_;
};
