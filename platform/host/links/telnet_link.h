// The door as its own telnet server: listens on an address and port, takes
// one caller, and speaks telnet to them through libtelnet. Binary both
// ways, the door echoes and suppresses go-ahead, so a telnet client sends
// every key at once and shows only what the door sends. Or the caller's
// socket is handed to it (a DOOR32.SYS handle), with the options already
// negotiated by the BBS, or raw when the BBS does the telnet work itself.
#pragma once

#include <bitset>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/links/com_settings.h"
#include "platform/host/links/host_link.h"

struct telnet_t;
union telnet_event_t;

// Telnet framing, without sockets: door data in, wire bytes out, and the
// reverse. IAC is doubled on the way out and undone on the way in; CR NUL,
// CR LF and a lone LF pass as they came: the link's key decoder makes each
// one Enter, as on every link, pairing a CR's LF or NUL with it only when
// it comes within the key-sequence wait. Whatever the caller
// sends, the replies never outgrow the requests: an option the door does
// not do is refused once, and a request that changes nothing gets no
// answer. Only a window-size subnegotiation of a few bytes is read; any
// other, or a longer one, is skipped to its end (so no compressed stream
// is ever started, and nothing of a subnegotiation becomes keys).
//
// Two parsers, on purpose: a small IAC filter reads the caller's bytes
// first and hands libtelnet only whole commands it means the door to act
// on, and the data. libtelnet cannot be bounded from outside: it buffers a
// subnegotiation up to its own large limit, acts on some (COMPRESS2 starts
// inflating the input where it is built with zlib), and answers what the
// option state says to answer. The filter keeps the bounds above (a few
// bytes of NAWS, one refusal, no answer to a request that changes
// nothing) and lets the trial look at the negotiation without taking it
// (NegotiationPrefix). libtelnet keeps what it does well: the option
// states both ways and IAC doubling on the way out.
class TelnetSession {
 public:
  // ask_terminal_type: the session also takes the terminal-type option
  // (the door server asks a caller's terminal for its name).
  explicit TelnetSession(bool ask_terminal_type = false);
  ~TelnetSession();
  TelnetSession(const TelnetSession&) = delete;
  TelnetSession& operator=(const TelnetSession&) = delete;

  // libtelnet can be had (it is loaded with the first session); false
  // with why not.
  static bool Available(std::string& why);

  // The options asked for when a caller connects.
  void Start(std::string& wire);
  void Send(std::string_view data, std::string& wire);
  // data gets what the caller typed; wire gets any protocol replies.
  void Receive(const char* bytes, std::size_t size, std::string& data, std::string& wire);
  // How many of bytes, from the first, are option negotiation only (the
  // rest starts with a key or another command), read on from where the
  // bytes received so far left off.
  std::size_t NegotiationPrefix(const char* bytes, std::size_t size) const;
  // The caller's window size from NAWS; 0 until told.
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  // Asks the caller's client for its terminal type (option 24); the first
  // name it gives is kept. Only in a session that takes the option.
  void AskTerminalType(std::string& wire);
  const std::string& TerminalType() const { return terminal_type_; }
  // The client has answered: a name, or that it will not tell.
  bool TerminalTypeAnswered() const { return !terminal_type_.empty() || terminal_type_refused_; }

  // The longest subnegotiation read; NAWS needs 4 bytes.
  static constexpr std::size_t kSubnegotiationBytes = 64;

 private:
  // Where the caller's byte stream stands between two bytes.
  enum class In { kData, kIac, kVerb, kSbOption, kSb, kSbIac };

  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Data(const char* bytes, std::size_t size);
  // The byte after an IAC.
  void Command(unsigned char byte);
  // Whether a request for an option goes on to be answered.
  bool Answered(unsigned char verb, unsigned char option);
  void EndSubnegotiation();

  bool ask_terminal_type_ = false;
  std::string terminal_type_;
  bool terminal_type_refused_ = false;
  telnet_t* telnet_ = nullptr;
  std::string* wire_ = nullptr;
  std::string* data_ = nullptr;
  int columns_ = 0, rows_ = 0;
  In in_ = In::kData;
  unsigned char verb_ = 0, sb_option_ = 0;
  std::string sb_;
  bool sb_overflow_ = false;
  std::bitset<256> refused_us_, refused_him_;
  std::string pass_;  // what of the caller's bytes libtelnet gets
};

class TelnetLink : public HostLink {
 public:
  explicit TelnetLink(const ComSetting& setting) : spec_(setting) {}
  // A handed socket whose session has already begun (the door server's
  // negotiation and name prompt): the link goes on with it.
  TelnetLink(const ComSetting& setting, std::unique_ptr<TelnetSession> session)
      : spec_(setting), session_(std::move(session)) {}
  ~TelnetLink() override;

  std::string Identification() const override;
  // The session of the caller now connected, or null.
  const TelnetSession* Session() const { return session_.get(); }

 protected:
  // Listens, waits for one caller, stops listening. The door's start
  // waits here. A connection that is gone within a second having sent
  // nothing but option negotiation (a port scan, a health check) is no
  // caller: the door listens on. A handed socket is taken at once.
  bool Connect() override;
  void Disconnect() override;
  void Frame(std::string_view door_bytes, std::string& wire) override;
  void Unframe(const char* data, std::size_t size, std::string& door_bytes) override;

 private:
  bool Listen();
  enum class Trial { kCaller, kGone, kGiveUp };
  // The first second of a connection just taken; wire holds what is still
  // to be sent to it.
  Trial TryCaller(int fd, std::string& wire);
  // Takes the handed descriptor, once it has checked it is a connected
  // stream socket.
  bool Adopt();
  std::string Endpoint() const;

  ComSetting spec_;
  int listen_fd_ = -1, fd_ = -1;
  std::unique_ptr<TelnetSession> session_;
  std::string scratch_;
};
