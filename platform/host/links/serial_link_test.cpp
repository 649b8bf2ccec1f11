// The serial link on a pty pair: the slave stands for the serial device,
// the test at the master for the modem and the caller behind it. A pty
// has no modem lines, so these tests cover everything but DCD itself.
#include "platform/host/links/serial_link.h"

#include <gtest/gtest.h>

#include <string>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "testing/link_wait.h"

namespace {

struct Line {
  int master = -1, slave = -1;
  std::string device;
  Line() {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    device = ptsname(master);
    termios t{};
    tcgetattr(slave, &t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag |= HUPCL;
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Line() {
    if (master >= 0) close(master);
    close(slave);
  }
  termios Modes() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
};

ComSetting Serial(const std::string& device, int rate = 0, bool local = false, bool flow = true) {
  ComSetting setting;
  setting.kind = LinkKind::kSerial;
  setting.device = device;
  setting.rate = rate;
  setting.local = local;
  setting.flow = flow;
  return setting;
}

TEST(SerialLink, LineModesWhileOpenAndRestoredAfter) {
  const struct {
    const char* name;
    ComSetting spec_options;
    speed_t speed;
    bool rtscts, clocal;
  } cases[] = {
      {"defaults: the line's rate, RTS/CTS, modem lines watched", Serial(""), B9600, true, false},
      {"a rate named", Serial("", 115200), B115200, true, false},
      {"local, no flow control", Serial("", 0, true, false), B9600, false, true},
  };
  for (const auto& c : cases) {
    Line line;
    const termios before = line.Modes();
    ComSetting setting = c.spec_options;
    setting.device = line.device;
    SerialLink link(setting);
    ASSERT_TRUE(link.Open()) << c.name;
    const termios during = line.Modes();
    EXPECT_EQ(cfgetospeed(&during), c.speed) << c.name;
    EXPECT_EQ(cfgetispeed(&during), c.speed) << c.name;
    EXPECT_EQ((during.c_cflag & CRTSCTS) != 0, c.rtscts) << c.name;
    EXPECT_EQ((during.c_cflag & CLOCAL) != 0, c.clocal) << c.name;
    EXPECT_EQ(during.c_cflag & HUPCL, 0u) << c.name << ": the door does not hang up the BBS's line";
    EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8)) << c.name;
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u) << c.name;
    EXPECT_EQ(during.c_iflag & (ICRNL | IXON | ISTRIP), 0u) << c.name;
    EXPECT_EQ(during.c_oflag & OPOST, 0u) << c.name;
    link.Close();
    const termios after = line.Modes();
    EXPECT_EQ(after.c_cflag, before.c_cflag) << c.name;
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.name;
    EXPECT_EQ(after.c_iflag, before.c_iflag) << c.name;
    EXPECT_EQ(cfgetospeed(&after), B9600) << c.name;
  }
}

TEST(SerialLink, BytesPassUntouchedAndAPtyCountsAsCarrier) {
  Line line;
  SerialLink link(Serial(line.device));
  ASSERT_TRUE(link.Open());
  EXPECT_TRUE(link.Carrier()) << "no modem lines to read: carrier present";
  for (char c : std::string("\r\n\xff\x03")) link.Send(static_cast<std::uint8_t>(c));
  link.Drain();
  char got[8] = {};
  pollfd p{line.master, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1) << "waits up to 5 s";
  ASSERT_EQ(read(line.master, got, sizeof got), 4);
  EXPECT_EQ(std::string(got, 4), "\r\n\xff\x03");
  ASSERT_EQ(write(line.master, "\x03\r\xff", 3), 3);
  door_testing::WaitAndRead(link, 5000);
  ASSERT_TRUE(link.DataWaiting()) << "waits up to 5 s";
  EXPECT_EQ(link.Receive(), 3);
  EXPECT_EQ(link.Receive(), '\r');
  EXPECT_EQ(link.Receive(), 0xFF);
  EXPECT_EQ(link.Identification(), "Quibbet serial link on " + line.device);
}

TEST(SerialLink, CarrierFromTheModemLines) {
  const struct {
    const char* name;
    bool local, lines_known;
    int lines;
    bool carrier;
  } cases[] = {
      {"DCD high", false, true, TIOCM_CAR | TIOCM_DSR | TIOCM_CTS, true},
      {"DCD low: the modem hung up", false, true, TIOCM_DSR | TIOCM_CTS, false},
      {"no modem lines to read (pty, bare USB adapter)", false, false, 0, true},
      {"local: lines ignored", true, true, 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(CarrierDetected(c.local, c.lines_known, c.lines), c.carrier) << c.name;
}

TEST(SerialLink, LineHungUpIsCarrierLost) {
  Line line;
  SerialLink link(Serial(line.device));
  ASSERT_TRUE(link.Open());
  close(line.master);
  line.master = -1;
  door_testing::WaitAndRead(link);
  EXPECT_FALSE(link.Carrier());
  EXPECT_TRUE(link.Gone());
}

TEST(SerialLink, DeviceThatCannotBeUsedIsReportedForTheSysop) {
  const struct {
    const char* device;
    const char* why;
  } cases[] = {
      {"/dev/quibbet-no-such-tty", "/dev/quibbet-no-such-tty: No such file or directory"},
      {"/dev/null", "/dev/null: not a serial device"},
  };
  for (const auto& c : cases) {
    SerialLink link(Serial(c.device));
    std::string why;
    link.on_unusable = [&why](const std::string& w) { why = w; };
    EXPECT_FALSE(link.Open()) << c.device;
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
