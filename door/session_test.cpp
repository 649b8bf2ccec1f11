// Whole door runs on the sim, from the command line to the exit code: a
// local login played to the end, remote callers in each emulation, the
// status bar's identity, and every way a run ends.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/quibbet.h"
#include "driver/doorstate.h"
#include "testing/dropfiles.h"
#include "testing/fixture.h"

namespace {

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\r')); }

std::string Padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

// Fifty answers with the given number of N among them.
std::string Answers(int no_count) {
  std::string keys;
  for (int i = 0; i < 50; ++i) keys += i < no_count ? (i % 2 ? 'n' : 'N') : (i % 2 ? 'y' : 'Y');
  return keys;
}

const char* const kDorinfoPath = "BBS/NODE2/DORINFO1.DEF";
const char* const kDorinfoTail = "/N2 /DC:\\BBS\\NODE2\\DORINFO1.DEF";

class SessionTest : public SimTest {
 protected:
  void SetUp() override { WriteFile("QUESTION.DAT", ShippedQuestions()); }
  // The door from its first line; with stop_ms, the run is left where it
  // waits once the virtual clock passes that time.
  RunResult Door(const std::string& tail, std::int64_t stop_ms = -1) {
    Boot(tail, false);
    if (stop_ms >= 0) sim.limit_ms = stop_ms;
    try {
      return Run(QuibbetMain);
    } catch (const SimStuck&) {
      return RunResult{};
    }
  }
  void WriteDorinfo(std::uint8_t emulation, const std::string& minutes = "60") {
    DorinfoValues v;
    v.first_name = "mary-jane";
    v.last_name = "van der berg";
    v.emulation = std::to_string(emulation);
    v.minutes = minutes;
    WriteFile(kDorinfoPath, DorinfoFile(v));
  }
  void ExpectExitScreenOnRows9To16() {
    EXPECT_EQ(Row(9), "  " + std::string(75, '\xC4') + "   ");
    EXPECT_EQ(RowText(10), std::string(28, ' ') + "Quibbet Purity Test 1.7");
    EXPECT_FALSE(RowText(11).empty());
    EXPECT_FALSE(RowText(12).empty());
    EXPECT_EQ(Row(13), Row(9));
    EXPECT_EQ(RowText(14), "");
    EXPECT_EQ(RowText(15), "");
    EXPECT_EQ(RowText(16), std::string(23, ' ') + "\xB0\xB1\xB2 Press any key to continue \xB2\xB1\xB0");
    EXPECT_EQ(AttrAt(3, 9) & 0x0F, 1);
  }
  void ExpectStatusRowsBlank() {
    for (int y : {24, 25}) {
      SCOPED_TRACE(y);
      EXPECT_EQ(Row(y), std::string(80, ' '));
      for (int x = 1; x <= 80; ++x) EXPECT_EQ(AttrAt(x, y), 7) << x;
    }
  }
};

TEST_F(SessionTest, LocalLoginPlayedToTheEnd) {
  sim.LocalKeys("Alice\r" "Y" "Y" "\r" + Answers(30) + "\x1b" "x");
  RunResult r = Door("/L");
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.runtime_error);
  EXPECT_EQ(DoorState.RealName.str(), "Alice");
  EXPECT_EQ(QuestionNo, 51);
  EXPECT_EQ(PurityScore, 60);
  EXPECT_EQ(LastKey, 27);
  ExpectExitScreenOnRows9To16();
  ExpectStatusRowsBlank();
  EXPECT_EQ(Caller().opens, 0);
  EXPECT_EQ(Escaped(Caller().sent), "");
  EXPECT_LT(sim.ElapsedMs(), 5000);  // every step ended by a key, none by a watchdog
}

// The status bar's identity line is the door's, never the driver's own.
TEST_F(SessionTest, IdentityLineShowsTheDoor) {
  const std::string identity = Padded(" Quibbet Purity Test v1.7  by The Quibbet Team  (c) Quibbet project");
  {
    SCOPED_TRACE("local");
    sim.LocalKeys("Alice\r");
    Door("/L", 30000);  // left waiting at the age warning
    EXPECT_NE(RowText(3).find("YOU MUST BE 18"), std::string::npos);
    EXPECT_EQ(Row(24), identity);
    EXPECT_NE(Row(25).find("Alice"), std::string::npos) << Row(25);
    EXPECT_NE(Row(25).find("Local"), std::string::npos) << Row(25);
  }
  {
    SCOPED_TRACE("remote");
    ResetMachine();
    WriteDorinfo(1);
    Door(kDorinfoTail, 30000);
    EXPECT_NE(RowText(3).find("YOU MUST BE 18"), std::string::npos);
    EXPECT_EQ(Row(24), identity);
    EXPECT_NE(Row(25).find("Mary-Jane Van Der Ber"), std::string::npos) << Row(25);  // 21 characters
    EXPECT_NE(Row(25).find("Node2"), std::string::npos) << Row(25);
    EXPECT_NE(Row(25).find("38400"), std::string::npos) << Row(25);
  }
}

TEST_F(SessionTest, RemoteCallerInEachEmulation) {
  const std::string q1 = FirstLine(ShippedQuestions());
  const std::string score = "Your purity score is: 40 percent.";
  const std::string keys_line = "Press <SPACE> to take the test again or <ESC> to quit...";
  const std::string bar_end = "\\xb2\\xb1\\xb0\\r\\n";
  struct Case {
    const char* name;
    std::uint8_t emulation;
    std::string start, first_question, score_line, exit_screen;
  };
  std::string rule;
  for (int i = 0; i < 75; ++i) rule += "\\xc4";
  const Case cases[] = {
      {"ASCII", 0, "\\x0cQuibbet Purity Test -- v1.7 (c) Quibbet project\\r\\n\\r\\n",
       "Question #1 of 50\\r\\n" + Centred(q1) + "\\r\\nY or N (Q to quit): ",
       "Y or N (Q to quit): " + Centred(score) + "\\r\\n" + Centred(keys_line) + "\\r\\n",
       "to quit...\\r\\n\\x0c" + rule + "\\r\\nQuibbet Purity Test 1.7\\r\\n"},
      {"ANSI", 1, "ESC[2JESC[HESC[1;17HESC[1;37;40mQESC[1;36;40mu",
       "ESC[11;1HESC[K" + std::string((79 - q1.size()) / 2, ' ') + "ESC[1;35;40m" + q1 +
           "\\r\\nESC[13;1HESC[KESC[13;30H",
       "ESC[13;1HESC[KESC[11;1HESC[K" + Centred(score) + "\\r\\nESC[13;1H",
       "to quit...\\r\\nESC[2JESC[HESC[9;1HESC[9;3HESC[0;34;40m\\xc4ESC[40m\\xc4"},
      {"AVATAR", 2, "\\x0c^V^H\\x01\\x11^V^A\\x0fQ^V^A\\x0bu",
       "^V^H\\x0b\\x01^V^G" + std::string((79 - q1.size()) / 2, ' ') + "^V^A\\x0d" + q1 + "\\r\\n^V^H\\x0d\\x01^V^G",
       "^V^H\\x0d\\x01^V^G^V^H\\x0b\\x01^V^G" + Centred(score) + "\\r\\n^V^H\\x0d\\x01",
       "to quit...\\r\\n\\x0c^V^H\\x09\\x01^V^H\\x09\\x03^V^A\\x01\\xc4^V^A\\x01\\xc4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMachine();
    WriteDorinfo(c.emulation);
    sim.RemoteBytes("y" "n" + Answers(20) + "\x1b" "x");
    RunResult r = Door(kDorinfoTail);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.runtime_error);
    EXPECT_EQ(PurityScore, 40);
    EXPECT_EQ(Caller().opens, 1);
    EXPECT_EQ(Caller().closes, 1);
    const std::string sent = Escaped(Caller().sent);
    EXPECT_EQ(sent.substr(0, c.start.size()), c.start) << sent.substr(0, 200);
    EXPECT_NE(sent.find(c.first_question), std::string::npos) << c.first_question;
    EXPECT_NE(sent.find(c.score_line), std::string::npos) << c.score_line;
    EXPECT_NE(sent.find(c.exit_screen), std::string::npos) << c.exit_screen;
    ASSERT_GE(sent.size(), bar_end.size());
    EXPECT_EQ(sent.substr(sent.size() - bar_end.size()), bar_end);
    // The caller never sees the status bar.
    EXPECT_EQ(sent.find("Mary-Jane"), std::string::npos);
    EXPECT_EQ(sent.find("Test v1.7"), std::string::npos);
    EXPECT_EQ(sent.find("KP:"), std::string::npos);
    ExpectStatusRowsBlank();
    if (c.emulation != 0) {
      ExpectExitScreenOnRows9To16();
    } else {
      // No cursor moves in ASCII: the exit screen runs down from row 1.
      EXPECT_EQ(Row(1), std::string(75, '\xC4') + "     ");
      EXPECT_EQ(RowText(2), "Quibbet Purity Test 1.7");
      EXPECT_EQ(Row(5), Row(1));
      EXPECT_EQ(RowText(8), std::string(23, ' ') + "\xB0\xB1\xB2 Press any key to continue \xB2\xB1\xB0");
    }
  }
}

// The emulation tag on the bar while the call runs.
TEST_F(SessionTest, RemoteStatusBarShowsTheEmulation) {
  const char* const tags[] = {"Mono", "Ansi", "Avt0"};
  for (std::uint8_t e = 0; e < 3; ++e) {
    SCOPED_TRACE(tags[e]);
    ResetMachine();
    WriteDorinfo(e);
    Door(kDorinfoTail, 30000);
    EXPECT_EQ(Row(25).substr(54, 4), tags[e]) << Row(25);
  }
}

TEST_F(SessionTest, EveryEndAndItsExitCode) {
  struct Case {
    const char* name;
    std::string tail;
    std::string keys;  // from the caller (or the sysop for /L)
    int code;
    bool runtime_error;
  };
  const std::string all = "yn" + Answers(50);
  const Case cases[] = {
      {"usage screen", "", "", 0, false},
      {"missing drop file", "/DC:\\NOWHERE\\DOOR.SYS", "", 0, false},
      {"N at the age warning", kDorinfoTail, "Nx", 0, false},
      {"Q at the instructions prompt", kDorinfoTail, "YQx", 0, false},
      {"other key after the instructions", kDorinfoTail, "YY x", 0, false},
      {"Q at a question", kDorinfoTail, "YNNNQx", 0, false},
      {"ESC after the score", kDorinfoTail, all + "\x1bx", 0, false},
      {"keyboard inactivity", kDorinfoTail, "YN", 0, false},
      {"local: N at the age warning", "/L", "\rNx", 0, false},
      {"local: ESC after the score", "/L", "Sam\ryn" + Answers(0) + "\x1bx", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMachine();
    WriteDorinfo(1);
    if (c.tail == "/L")
      sim.LocalKeys(c.keys);
    else
      sim.RemoteBytes(c.keys);
    RunResult r = Door(c.tail);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.runtime_error, c.runtime_error);
  }
}

TEST_F(SessionTest, WatchdogAndFailureEnds) {
  {
    SCOPED_TRACE("no time left");
    ResetMachine();
    WriteDorinfo(1, "0");
    RunResult r = Door(kDorinfoTail);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(Caller().sent.find("* Daily time limit has been exceeded!"), std::string::npos);
  }
  {
    SCOPED_TRACE("a file that is no drop file: the warning, not a call without time");
    ResetMachine();
    WriteFile("SBBS/NODE2/XTRN.DAT", "31\r\n");
    RunResult r = Door("/DC:\\SBBS\\NODE2\\XTRN.DAT");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Caller().opens, 0);
    EXPECT_EQ(RowText(2), "WARNING: System can't find DORINFO1.DEF, DOOR.SYS, or CHDOOR.DAT!");
    for (int y = 1; y <= 23; ++y) EXPECT_EQ(RowText(y).find("Daily time limit"), std::string::npos) << y;
  }
  {
    SCOPED_TRACE("carrier lost");
    ResetMachine();
    WriteDorinfo(1);
    sim.RemoteBytes("YN");
    sim.CarrierAt(false, 10000);
    RunResult r = Door(kDorinfoTail);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_LT(sim.ElapsedMs(), 12000);
  }
  {
    SCOPED_TRACE("FOSSIL does not start");
    ResetMachine();
    WriteDorinfo(1);
    Caller().open_succeeds = false;
    RunResult r = Door(kDorinfoTail);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
  }
  {
    SCOPED_TRACE("QUESTION.DAT missing");
    ResetMachine();
    WriteDorinfo(1);
    std::filesystem::remove(Path("QUESTION.DAT"));
    sim.RemoteBytes("YNx");
    RunResult r = Door(kDorinfoTail);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(Caller().sent.find("QUESTION.DAT"), std::string::npos);
    WriteFile("QUESTION.DAT", ShippedQuestions());
  }
  {
    SCOPED_TRACE("QUESTION.DAT found but not openable");
    ResetMachine();
    WriteDorinfo(1);
    std::filesystem::create_directory(Path("question.dat"));
    sim.RemoteBytes("YN");
    RunResult r = Door(kDorinfoTail);
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.runtime_error);
    EXPECT_EQ(r.code, 5);
    std::filesystem::remove(Path("question.dat"));
  }
  {
    SCOPED_TRACE("Ctrl-Break");
    ResetMachine();
    WriteDorinfo(1);
    sim.RemoteBytes("YN");
    sim.BreakAt(5000);
    RunResult r = Door(kDorinfoTail);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 255);
  }
}

}  // namespace

// The sysop's log has the call's start and one line for the way it ended.
TEST_F(SessionTest, EachEndIsOneLineInTheSysopsLog) {
  struct Case {
    const char* name;
    std::string tail;
    std::string keys;
    std::int64_t carrier_lost_ms;  // -1: never
    std::string minutes;
    bool question_file;
    std::vector<std::string> log;
  };
  const std::string start =
      "start: node 2, caller \"Mary-Jane Van Der Berg\", emulation ANSI, link COM1 at 38400 baud, Sim FOSSIL link";
  const Case cases[] = {
      {"usage screen", "/X /N2", "", -1, "60", true, {"end: usage screen (command line \"/X /N2\"), exit code 0"}},
      {"N at the age warning", kDorinfoTail, "Nx", -1, "60", true, {start, "end: the door finished, exit code 0"}},
      {"keyboard inactivity", kDorinfoTail, "YN", -1, "60", true,
       {start, "end: keyboard inactivity timeout, exit code 0"}},
      {"no time left", kDorinfoTail, "", -1, "0", true, {start, "end: time limit exceeded, exit code 0"}},
      {"carrier lost", kDorinfoTail, "YN", 10000, "60", true, {start, "end: carrier lost, exit code 0"}},
      {"QUESTION.DAT missing", kDorinfoTail, "YNx", -1, "60", false,
       {start, "end: QUESTION.DAT not found, exit code 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMachine();
    WriteDorinfo(1, c.minutes);
    if (!c.question_file) std::filesystem::remove(Path("QUESTION.DAT"));
    sim.RemoteBytes(c.keys);
    if (c.carrier_lost_ms >= 0) sim.CarrierAt(false, c.carrier_lost_ms);
    RunResult r = Door(c.tail);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(sim.log_lines, c.log);
    WriteFile("QUESTION.DAT", ShippedQuestions());
  }
}
