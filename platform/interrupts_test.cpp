// The interrupt handlers: answers from the DOS profile, registers left alone
// for anything unknown, the FOSSIL service on the sim's links, and the sim's
// record of every call.
#include "platform/interrupts.h"

#include <cstdio>
#include <string>

#include "platform/memory.h"
#include "testing/fixture.h"

namespace {

std::string Show(const InterruptRegisters& r) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "AX=%04X BX=%04X CX=%04X DX=%04X BP=%04X SI=%04X DI=%04X DS=%04X ES=%04X F=%04X", r.AX,
                r.BX, r.CX, r.DX, r.BP, r.SI, r.DI, r.DS, r.ES, r.Flags);
  return buf;
}

// Registers with something in every one, so a stray write shows.
InterruptRegisters Filled(std::uint16_t ax) {
  InterruptRegisters r;
  r.AX = ax;
  r.BX = 0x1111;
  r.CX = 0x2222;
  r.DX = 0x3333;
  r.BP = 0x4444;
  r.SI = 0x5555;
  r.DI = 0x6666;
  r.DS = 0x7777;
  r.ES = 0x8888;
  r.Flags = 0x0202;
  return r;
}

class InterruptsTest : public SimTest {
 protected:
  void SetUp() override {
    sim.profile.dos_major = 6;
    sim.profile.dos_minor = 22;
    sim.profile.desqview_al = 0x02;
    sim.profile.windows_al = 0x04;
    sim.profile.share_al = 0xFF;
    sim.profile.shift_state = 0x03;
    sim.profile.video_mode = 0x03;
    sim.SetStartTime(DosDateTime{2026, 3, 2, 13, 45, 56, 0});
    Boot("", false);
    sim.ClearInterrupts();
  }

  InterruptRegisters Call(std::uint8_t n, InterruptRegisters r) {
    CallInterrupt(n, r);
    return r;
  }
  InterruptRegisters Fossil(std::uint8_t ah, std::uint16_t port = 0, std::uint8_t al = 0) {
    InterruptRegisters r;
    r.AX = static_cast<std::uint16_t>((ah << 8) | al);
    r.DX = port;
    return Call(0x14, r);
  }
};

TEST_F(InterruptsTest, HandlersAnswerFromTheProfileAndTheClock) {
  sim.Advance(780);  // 13:45:56.78
  struct Case {
    const char* name;
    std::uint8_t n;
    InterruptRegisters in;
    InterruptRegisters out;
  };
  auto with = [](InterruptRegisters r, auto change) {
    change(r);
    return r;
  };
  const Case cases[] = {
      {"10h 0Fh: video mode, 80 columns, page 0", 0x10, Filled(0x0F00),
       with(Filled(0x5003), [](InterruptRegisters& r) { r.BX = 0x0011; })},
      {"16h 12h: extended shift state", 0x16, Filled(0x1200), Filled(0x0003)},
      {"21h 2Ah: date, Monday", 0x21, Filled(0x2A00), with(Filled(0x2A01), [](InterruptRegisters& r) {
         r.CX = 2026;
         r.DX = 0x0302;
       })},
      {"21h 2Ch: time", 0x21, Filled(0x2C00), with(Filled(0x2C00), [](InterruptRegisters& r) {
         r.CX = 0x0D2D;
         r.DX = 0x384E;
       })},
      {"21h 30h: DOS version", 0x21, Filled(0x3000), Filled(0x1606)},
      {"21h 2B01h with DESQview's date", 0x21,
       with(Filled(0x2B01), [](InterruptRegisters& r) {
         r.CX = 0x4445;
         r.DX = 0x5351;
       }),
       with(Filled(0x2B02), [](InterruptRegisters& r) {
         r.CX = 0x4445;
         r.DX = 0x5351;
       })},
      {"21h 2Bh with any other date is refused", 0x21,
       with(Filled(0x2B00), [](InterruptRegisters& r) {
         r.CX = 2026;
         r.DX = 0x0302;
       }),
       with(Filled(0x2BFF), [](InterruptRegisters& r) {
         r.CX = 2026;
         r.DX = 0x0302;
       })},
      {"2Fh 1600h: Windows", 0x2F, Filled(0x1600), Filled(0x1604)},
      {"2Fh 1000h: SHARE", 0x2F, Filled(0x1000), Filled(0x10FF)},
      {"2Fh 1680h: time slice released", 0x2F, Filled(0x1680), Filled(0x1600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = sim.Interrupts().size();
    InterruptRegisters r = Call(c.n, c.in);
    EXPECT_EQ(Show(r), Show(c.out));
    ASSERT_EQ(sim.Interrupts().size(), before + 1);
    const InterruptRecord& rec = sim.Interrupts().back();
    EXPECT_EQ(rec.n, c.n);
    EXPECT_EQ(Show(rec.in), Show(c.in));
    EXPECT_EQ(Show(rec.out), Show(c.out));
  }
}

TEST_F(InterruptsTest, DateAndDayOfWeek) {
  struct Case {
    DosDateTime when;
    std::uint8_t weekday;  // 0 = Sunday
  };
  const Case cases[] = {
      {{1980, 1, 1, 0, 0, 0, 0}, 2},   {{2000, 2, 29, 0, 0, 0, 0}, 2}, {{2024, 12, 31, 0, 0, 0, 0}, 2},
      {{2026, 3, 1, 0, 0, 0, 0}, 0},   {{2026, 3, 7, 0, 0, 0, 0}, 6}, {{2099, 12, 31, 0, 0, 0, 0}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.when.year) + "-" + std::to_string(c.when.month) + "-" + std::to_string(c.when.day));
    sim.SetStartTime(c.when);
    InterruptRegisters r = Call(0x21, Filled(0x2A00));
    EXPECT_EQ(r.CX, c.when.year);
    EXPECT_EQ(r.DH(), c.when.month);
    EXPECT_EQ(r.DL(), c.when.day);
    EXPECT_EQ(r.AL(), c.weekday);
  }
}

TEST_F(InterruptsTest, UnknownInterruptsAndFunctionsLeaveTheRegistersAlone) {
  struct Case {
    const char* name;
    std::uint8_t n;
    std::uint16_t ax;
  };
  const Case cases[] = {
      {"13h disk", 0x13, 0x0201},
      {"33h mouse", 0x33, 0x0000},
      {"10h 00h set mode", 0x10, 0x0003},
      {"10h 0Eh teletype", 0x10, 0x0E41},
      {"14h 0Ah purge input", 0x14, 0x0A00},
      {"14h 00h set rate", 0x14, 0x00E3},
      {"15h DE0Bh DESQview interface level", 0x15, 0xDE0B},
      {"15h 4F00h", 0x15, 0x4F00},
      {"16h 00h read key", 0x16, 0x0000},
      {"16h 02h shift state", 0x16, 0x0200},
      {"21h 09h print", 0x21, 0x0900},
      {"21h 3Dh open", 0x21, 0x3D00},
      {"2Fh 1601h", 0x2F, 0x1601},
      {"2Fh 1681h", 0x2F, 0x1681},
      {"2Fh 4300h", 0x2F, 0x4300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = sim.Interrupts().size();
    InterruptRegisters in = Filled(c.ax);
    InterruptRegisters r = Call(c.n, in);
    EXPECT_EQ(Show(r), Show(in));
    ASSERT_EQ(sim.Interrupts().size(), before + 1) << "the call is recorded all the same";
    EXPECT_EQ(sim.Interrupts().back().n, c.n);
  }
  EXPECT_EQ(Caller().sent, "");
}

TEST_F(InterruptsTest, CallsAreRecordedInOrderWithTheirVirtualTime) {
  Call(0x21, Filled(0x3000));
  sim.Advance(250);
  Call(0x99, Filled(0x1234));
  ASSERT_EQ(sim.Interrupts().size(), 2u);
  EXPECT_EQ(sim.Interrupts()[0].n, 0x21);
  EXPECT_EQ(sim.Interrupts()[0].at_ms, 0);
  EXPECT_EQ(sim.Interrupts()[1].n, 0x99);
  EXPECT_EQ(sim.Interrupts()[1].at_ms, 250);
}

TEST_F(InterruptsTest, ReleasingTheTimeSliceLetsVirtualTimeRunToTheNextSecond) {
  sim.Advance(300);
  Call(0x2F, Filled(0x1680));
  EXPECT_EQ(sim.ElapsedMs(), 1000);
  Call(0x15, Filled(0x1000));
  EXPECT_EQ(sim.ElapsedMs(), 2000);
  sim.LocalKeys("k", 2400);
  Call(0x15, Filled(0x1000));
  EXPECT_EQ(sim.ElapsedMs(), 2400) << "a key due earlier ends the wait";
}

// --- FOSSIL ---------------------------------------------------------------

TEST_F(InterruptsTest, FossilInitGives1954hOnlyWhenTheLinkOpens) {
  struct Case {
    const char* name;
    bool opens;
    std::uint16_t ax;
  };
  const Case cases[] = {{"opens", true, 0x1954}, {"does not open", false, 0x0400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.Port(1).open_succeeds = c.opens;
    int opens = sim.Port(1).opens;
    EXPECT_EQ(Fossil(0x04, 1).AX, c.ax);
    EXPECT_EQ(sim.Port(1).opens, opens + 1);
    EXPECT_EQ(sim.Port(0).opens, 0) << "DX chooses the port";
  }
}

TEST_F(InterruptsTest, FossilStatusShowsDataWaitingAndCarrier) {
  struct Case {
    const char* name;
    std::string incoming;
    bool carrier;
    bool data_bit, carrier_bit;
  };
  const Case cases[] = {
      {"idle line", "", true, false, true},
      {"a byte waits", "x", true, true, true},
      {"carrier lost", "", false, false, false},
      {"bytes left after carrier loss", "xy", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Caller().incoming = c.incoming;
    Caller().carrier = c.carrier;
    InterruptRegisters r = Fossil(0x03);
    EXPECT_EQ((r.AH() & 0x01) != 0, c.data_bit);
    EXPECT_EQ((r.AL() & 0x80) != 0, c.carrier_bit);
  }
}

TEST_F(InterruptsTest, FossilSendsAndReceivesOnThePortInDx) {
  Fossil(0x01, 0, 'H');
  Fossil(0x01, 0, 0xFF);
  Fossil(0x01, 2, 'x');
  EXPECT_EQ(Escaped(Caller().sent), "H\\xff");
  EXPECT_EQ(sim.Port(2).sent, "x");

  Caller().incoming = "ab";
  EXPECT_EQ(Fossil(0x02).AL(), 'a');
  EXPECT_TRUE(Fossil(0x03).AH() & 0x01);
  EXPECT_EQ(Fossil(0x02).AL(), 'b');
  EXPECT_FALSE(Fossil(0x03).AH() & 0x01);
}

TEST_F(InterruptsTest, FossilDeinitAndFlushReachTheLink) {
  Fossil(0x08);
  Fossil(0x08);
  Fossil(0x05);
  EXPECT_EQ(Caller().drains, 2);
  EXPECT_EQ(Caller().closes, 1);
}

// The identification text behind the far pointer at bytes 4 to 7.
std::string IdentificationOf(std::uint16_t segment, std::uint16_t offset) {
  auto word = [&](int at) {
    return static_cast<std::uint16_t>(PeekByte(segment, static_cast<std::uint16_t>(offset + at)) |
                                      (PeekByte(segment, static_cast<std::uint16_t>(offset + at + 1)) << 8));
  };
  std::uint16_t id_off = word(4), id_seg = word(6);
  std::string id;
  for (std::uint16_t i = 0; i < 1000; ++i) {
    std::uint8_t c = PeekByte(id_seg, static_cast<std::uint16_t>(id_off + i));
    if (c == 0) return id;
    id += static_cast<char>(c);
  }
  return id + "...no NUL";
}

TEST_F(InterruptsTest, FossilInfoFillsTheRecordWithAPointerToTheIdentification) {
  struct Case {
    const char* name;
    std::string identification;
    std::string expected;
  };
  const Case cases[] = {
      {"short", "Sim FOSSIL link", "Sim FOSSIL link"},
      {"empty", "", ""},
      {"a long text keeps 255 characters", std::string(300, 'i'), std::string(255, 'i')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Caller().identification = c.identification;
    for (std::uint16_t i = 0; i < 100; ++i) PokeByte(kTransferSegment, static_cast<std::uint16_t>(0x40 + i), 0xEE);
    InterruptRegisters r;
    r.AX = 0x1B00;
    r.CX = 100;
    r.ES = kTransferSegment;
    r.DI = 0x40;
    CallInterrupt(0x14, r);
    EXPECT_EQ(r.AX, 19) << "bytes given";
    EXPECT_EQ(PeekByte(kTransferSegment, 0x40), 19) << "record size, low byte";
    EXPECT_EQ(PeekByte(kTransferSegment, 0x41), 0);
    EXPECT_EQ(PeekByte(kTransferSegment, 0x40 + 19), 0xEE) << "nothing past the record";
    EXPECT_EQ(IdentificationOf(kTransferSegment, 0x40), c.expected);
  }
}

TEST_F(InterruptsTest, FossilInfoWritesNoMoreThanCxBytes) {
  for (std::uint16_t i = 0; i < 32; ++i) PokeByte(kTransferSegment, i, 0xEE);
  InterruptRegisters r;
  r.AX = 0x1B00;
  r.CX = 8;
  r.ES = kTransferSegment;
  r.DI = 0;
  CallInterrupt(0x14, r);
  EXPECT_EQ(r.AX, 8);
  EXPECT_EQ(PeekByte(kTransferSegment, 8), 0xEE);
  EXPECT_EQ(IdentificationOf(kTransferSegment, 0), "Sim FOSSIL link");
}

}  // namespace
