// The test run: its screen, the answers and the score, retakes, leaving,
// and QUESTION.DAT in its shapes: short, long, odd lines, missing, not
// openable; and the QUESTION.DAT that comes with the door.
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "door/quibbet.h"
#include "doorlib/text.h"
#include "driver/doorstate.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/memory.h"
#include "platform/sim/sim_machine.h"
#include "testing/fixture.h"

namespace {

// The screen and the caller's bytes so far, as they stood when a key was
// read: the door has drawn its screen and waits at its prompt.
struct Shot : ScreenShot {
  std::size_t sent = 0;
  std::string question;  // QuestionText
  int question_no = 0, no_count = 0;

  std::uint8_t Fore(int col, int row) const { return Attr(col, row) & 0x0F; }
};

std::string g_delete_on_space;  // a file the next SPACE removes, for the retake case

Shot TakeShot(char key) {
  Shot s;
  static_cast<ScreenShot&>(s) = TakeScreenShot();
  s.sent = static_cast<SimLink&>(CurrentMachine().LinkFor(0)).sent.size();
  s.question = QuestionText.str();
  s.question_no = QuestionNo;
  s.no_count = NoCount;
  if (key == ' ' && !g_delete_on_space.empty()) {
    std::filesystem::remove(g_delete_on_space);
    g_delete_on_space.clear();
  }
  return s;
}

using Shots = KeyShots<Shot, TakeShot>;
std::vector<Shot>& g_shots = Shots::shots;
constexpr auto RecordKey = &Shots::Record;

std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// Row 9 as it shows question n: the line starts at column 40 - length div 2.
std::string NumberRow(int n) {
  const std::string line = "Question #" + std::to_string(n) + " of 50";
  return Repeat(' ', 39 - static_cast<int>(line.size() / 2)) + line;
}

const char* const kScoreKeysLine = "Press <SPACE> to take the test again or <ESC> to quit...";

class TestRunTest : public SimTest {
 protected:
  void SetUp() override { Fresh(); }
  void Fresh() {
    ResetMachine();
    Boot();
    SetDoorIdentity();
    g_shots.clear();
    g_delete_on_space.clear();
    std::filesystem::remove_all(Path("QUESTION.DAT"));
    std::filesystem::remove_all(Path("question.dat"));
  }
  // A remote caller in the emulation presses the keys; the run goes on
  // until the door ends it (the keyboard watchdog, when it waits).
  RunResult Test(const std::string& keys, std::uint8_t emulation = 1) {
    StartRemote(emulation);
    DoorState.OnRemoteKey = RecordKey;
    DoorState.OnLocalKey = RecordKey;
    sim.RemoteBytes(keys);
    return Run([] { TestRun(); });
  }
  bool ExitScreenShown() const { return RowText(10).find("Quibbet Purity Test 1.7") != std::string::npos; }
};

TEST_F(TestRunTest, ScreenLayout) {
  const std::string long_question = "Have you ever " + Repeat('x', 50) + "?";
  WriteFile("QUESTION.DAT", long_question + "\r\nShort?\r\n" + NumberedQuestions(48));
  Test("NY");
  ASSERT_EQ(g_shots.size(), 2u);
  const Shot& s = g_shots[0];
  // Row 3: the title at column 40 - 27 div 2, tinted.
  EXPECT_EQ(s.RowText(3), Repeat(' ', 26) + "Quibbet Purity Test -- v1.7");
  EXPECT_EQ(s.Fore(27, 3), 15);
  EXPECT_EQ(s.Fore(28, 3), 11);
  EXPECT_EQ(s.Fore(34, 3), 9);
  // Row 4: the credit in 12, naming the author.
  EXPECT_EQ(s.RowText(4), "                Written for Linux BBS nodes by The Quibbet Team");
  EXPECT_EQ(s.Fore(17, 4), 12);
  EXPECT_NE(s.RowText(4).find(DoorState.DoorAuthor.str()), std::string::npos);
  for (int row : {1, 2, 5, 6, 7, 8, 10, 12}) EXPECT_EQ(s.RowText(row), "") << row;
  // Row 9: the number line; row 11: the question in 13; row 13: the prompt
  // at column 30 with the cursor behind it.
  EXPECT_EQ(s.RowText(9), Repeat(' ', 31) + "Question #1 of 50");
  EXPECT_EQ(s.Fore(32, 9), 15);
  EXPECT_EQ(s.RowText(11), Centred(long_question));
  EXPECT_EQ(s.Fore(9, 11), 13);
  EXPECT_EQ(s.RowText(13), Repeat(' ', 29) + "Y or N (Q to quit):");
  EXPECT_EQ(s.Fore(30, 13), 15);
  EXPECT_EQ(s.Fore(31, 13), 9);
  EXPECT_EQ(s.x, 50);
  EXPECT_EQ(s.y, 13);
  // The next question clears what the longer one left on row 11.
  const Shot& t = g_shots[1];
  EXPECT_EQ(t.RowText(9), Repeat(' ', 31) + "Question #2 of 50");
  EXPECT_EQ(t.RowText(11), "                                    Short?");
  EXPECT_EQ(t.x, 50);
  EXPECT_EQ(t.y, 13);
}

TEST_F(TestRunTest, Scores) {
  std::string some_n = Repeat('N', 7) + Repeat('Y', 43);
  std::string strays;
  for (int i = 0; i < 50; ++i) strays += "x1 \r\x1b" + std::string(1, i % 2 ? 'n' : 'y');
  struct Case {
    const char* name;
    std::string answers;
    int score;
  };
  const Case cases[] = {
      {"all N", Repeat('N', 50), 100},
      {"all n", Repeat('n', 50), 100},
      {"all Y", Repeat('Y', 50), 0},
      {"all y", Repeat('y', 50), 0},
      {"alternating", [] {
         std::string s;
         for (int i = 0; i < 25; ++i) s += "YN";
         return s;
       }(),
       50},
      {"seven N", some_n, 14},
      {"stray keys between", strays, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    WriteFile("QUESTION.DAT", NumberedQuestions(50));
    RunResult r = Test(c.answers + "\x1b" + "x");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(PurityScore, c.score);
    ASSERT_GE(g_shots.size(), 2u);
    const Shot& score = g_shots[g_shots.size() - 2];  // at the ESC
    EXPECT_EQ(score.RowText(9), NumberRow(50));
    const std::string line = "Your purity score is: " + std::to_string(c.score) + " percent.";
    EXPECT_EQ(score.RowText(11), Centred(line));
    EXPECT_EQ(score.Fore(static_cast<int>(Centred(line).size() - line.size()) + 1, 11), 9);
    EXPECT_EQ(score.RowText(13), Centred(kScoreKeysLine));
    EXPECT_TRUE(ExitScreenShown());
  }
}

// Only SPACE and ESC count after the score; nothing else sends a byte.
TEST_F(TestRunTest, ScoreWaitsForSpaceOrEsc) {
  WriteFile("QUESTION.DAT", NumberedQuestions(50));
  const std::string others = "yYnNqQ\r\n\t0\x7f";
  RunResult r = Test(Repeat('N', 50) + others + "\x1b" + "x");
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(g_shots.size(), 50 + others.size() + 2);
  for (std::size_t i = 50; i <= 50 + others.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_shots[i].sent, g_shots[50].sent);
    EXPECT_EQ(g_shots[i].RowText(11), "                      Your purity score is: 100 percent.");
  }
  EXPECT_TRUE(ExitScreenShown());
  EXPECT_EQ(LastKey, 27);
}

TEST_F(TestRunTest, KeysOtherThanYesNoQuitDoNothing) {
  WriteFile("QUESTION.DAT", NumberedQuestions(50));
  const std::string others = "xX1 \r\n\x1b\x7fzZ";
  Test(others + "N");
  ASSERT_EQ(g_shots.size(), others.size() + 1);
  for (const Shot& s : g_shots) {
    EXPECT_EQ(s.sent, g_shots[0].sent);
    EXPECT_EQ(s.RowText(9), Repeat(' ', 31) + "Question #1 of 50");
    EXPECT_EQ(s.x, 50);
  }
  EXPECT_EQ(NoCount, 1);
  EXPECT_EQ(QuestionNo, 2);
}

TEST_F(TestRunTest, RetakesStartAfresh) {
  WriteFile("QUESTION.DAT", NumberedQuestions(50));
  RunResult r = Test(Repeat('N', 50) + " " + Repeat('Y', 50) + " " + Repeat('N', 3) + "Y" + Repeat('Y', 46) + "\x1bx");
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(g_shots.size(), 50u + 1 + 50 + 1 + 50 + 2);
  // At the first SPACE the first score shows; the next key is read at
  // question 1 of a cleared screen, counts at zero.
  EXPECT_EQ(g_shots[50].RowText(11), "                      Your purity score is: 100 percent.");
  const Shot& again = g_shots[51];
  EXPECT_EQ(again.RowText(3), Repeat(' ', 26) + "Quibbet Purity Test -- v1.7");
  EXPECT_EQ(again.RowText(9), Repeat(' ', 31) + "Question #1 of 50");
  EXPECT_EQ(again.RowText(11), "                              Question number 1?");  // the file read again from its start
  EXPECT_EQ(again.question_no, 1);
  EXPECT_EQ(again.no_count, 0);
  EXPECT_EQ(g_shots[101].RowText(11), "                       Your purity score is: 0 percent.");
  EXPECT_EQ(g_shots[102].no_count, 0);
  EXPECT_EQ(g_shots[152].RowText(11), "                       Your purity score is: 6 percent.");
  EXPECT_EQ(PurityScore, 6);
}

TEST_F(TestRunTest, QuitAtAQuestion) {
  for (const char* quit : {"Q", "q"}) {
    SCOPED_TRACE(quit);
    Fresh();
    WriteFile("QUESTION.DAT", NumberedQuestions(50));
    RunResult r = Test(Repeat('N', 16) + quit + "x");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(g_shots.size(), 18u);
    EXPECT_EQ(g_shots[16].RowText(9), NumberRow(17));
    EXPECT_EQ(QuestionNo, 17);
    EXPECT_EQ(NoCount, 16);
    EXPECT_EQ(Answer.str(), "Q");
    EXPECT_TRUE(ExitScreenShown());
    EXPECT_LT(sim.ElapsedMs(), 5000);  // ended by the key, not a watchdog
  }
}

// An extended key counts by its scan code: PgDn is 81, the code of "Q", so
// it leaves the test; the up arrow (72, "H") does nothing.
TEST_F(TestRunTest, PageDownAtAQuestionQuits) {
  WriteFile("QUESTION.DAT", NumberedQuestions(50));
  sim.ExtendedKey(72);
  sim.ExtendedKey(81, 2000);
  sim.LocalKeys("x", 4000);
  RunResult r = Test("");
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(QuestionNo, 1);
  EXPECT_EQ(Answer.str(), "Q");
  EXPECT_TRUE(ExitScreenShown());
}

// ---------------------------------------------------------------- QUESTION.DAT

TEST_F(TestRunTest, ShortAndLongFiles) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::pair<int, std::string>> questions;  // number, text expected
  };
  const Case cases[] = {
      {"3 lines", NumberedQuestions(3), {{1, "Question number 1?"}, {3, "Question number 3?"}, {4, ""}, {50, ""}}},
      {"60 lines", NumberedQuestions(60), {{1, "Question number 1?"}, {50, "Question number 50?"}}},
      {"empty file", "", {{1, ""}, {50, ""}}},
      {"no line end at the end", "One?\r\nTwo?", {{1, "One?"}, {2, "Two?"}, {3, ""}}},
      {"Ctrl-Z ends the text", "One?\r\nTwo?\x1AThree?\r\nFour?\r\n", {{1, "One?"}, {2, "Two?"}, {3, ""}}},
      {"CR alone ends a line", "One?\rTwo?\r", {{1, "One?"}, {2, "Two?"}, {3, ""}}},
      {"blank lines are questions", "\r\n\r\nThree?\r\n", {{1, ""}, {2, ""}, {3, "Three?"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    WriteFile("QUESTION.DAT", c.content);
    RunResult r = Test(Repeat('N', 50) + "\x1bx");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(PurityScore, 100);  // always fifty questions
    ASSERT_EQ(g_shots.size(), 52u);
    for (const auto& [n, text] : c.questions) {
      SCOPED_TRACE(n);
      const Shot& s = g_shots[static_cast<std::size_t>(n - 1)];
      EXPECT_EQ(s.RowText(9), NumberRow(n));
      EXPECT_EQ(s.question, text);
      EXPECT_EQ(s.RowText(11), text.empty() ? "" : Centred(text));
    }
    EXPECT_EQ(g_shots[50].RowText(11), "                      Your purity score is: 100 percent.");
  }
}

TEST_F(TestRunTest, LineOverTwoHundredFiftyFiveCharacters) {
  const std::string long_line = Repeat('a', 200) + Repeat('b', 100);
  WriteFile("QUESTION.DAT", long_line + "\r\nSecond?\r\n");
  Test("YY");
  ASSERT_EQ(g_shots.size(), 2u);
  EXPECT_EQ(g_shots[0].question, long_line.substr(0, 255));
  EXPECT_EQ(g_shots[1].question, "Second?");
  EXPECT_EQ(g_shots[1].RowText(11), "                                    Second?");
  EXPECT_EQ(g_shots[1].RowText(9), Repeat(' ', 31) + "Question #2 of 50");
}

// Linux editors write LF-only files; a lone LF ends a question line as
// CR LF does, so such a QUESTION.DAT asks its questions one by one.
TEST_F(TestRunTest, LoneLfEndsAQuestionLine) {
  WriteFile("QUESTION.DAT", NumberedQuestions(50, "\n"));
  Test("NNN");
  ASSERT_EQ(g_shots.size(), 3u);
  EXPECT_EQ(g_shots[0].question, "Question number 1?");
  EXPECT_EQ(g_shots[1].question, "Question number 2?");
  EXPECT_EQ(g_shots[2].RowText(11), "                              Question number 3?");
}

TEST_F(TestRunTest, ColourCodesInAQuestion) {
  WriteFile("QUESTION.DAT", "Have you ever seen |14yellow|13 snow?\r\n");
  Test("Y");
  ASSERT_EQ(g_shots.size(), 1u);
  const std::string shown = "Have you ever seen yellow snow?";
  const Shot& s = g_shots[0];
  // Centred by the visible length: the codes take no room.
  EXPECT_EQ(s.RowText(11), Centred(shown));
  const int x = static_cast<int>(Centred(shown).size() - shown.size()) + 1;
  EXPECT_EQ(s.Fore(x, 11), 13);
  EXPECT_EQ(s.Fore(x + 19, 11), 14);  // yellow
  EXPECT_EQ(s.Fore(x + 26, 11), 13);  // snow
}

TEST_F(TestRunTest, MissingFileAtTheFirstRun) {
  RunResult r = Test("x");
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.runtime_error);
  EXPECT_EQ(RowText(1), "                     WARNING: I cannot find QUESTION.DAT.");
  EXPECT_EQ(RowText(3), "              Please notify your sysop of this error immediately.");
  EXPECT_NE(RowText(6).find("Press any key to continue"), std::string::npos);
  EXPECT_EQ(g_shots.size(), 1u);
  EXPECT_LT(sim.ElapsedMs(), 5000);
  EXPECT_EQ(Caller().sent.find("Question #"), std::string::npos);
}

TEST_F(TestRunTest, MissingFileAtARetake) {
  WriteFile("QUESTION.DAT", NumberedQuestions(50));
  g_delete_on_space = Path("QUESTION.DAT");
  RunResult r = Test(Repeat('N', 50) + " x");
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.runtime_error);
  EXPECT_EQ(g_shots.size(), 52u);
  EXPECT_EQ(RowText(1), "                     WARNING: I cannot find QUESTION.DAT.");
  EXPECT_EQ(PurityScore, 100);
}

// The file is found but cannot be opened: here a directory named exactly
// question.dat, which the open takes, beside a QUESTION.DAT file, which the
// search finds. The open's DOS error ends the program as a run-time error
// before any question is shown.
TEST_F(TestRunTest, FoundButNotOpenable) {
  std::filesystem::create_directory(Path("question.dat"));
  WriteFile("QUESTION.DAT", NumberedQuestions(50));
  RunResult r = Test("N");
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(r.runtime_error);
  EXPECT_EQ(r.code, 5);  // access denied
  EXPECT_TRUE(g_shots.empty());
  EXPECT_EQ(Caller().sent.find("Question #"), std::string::npos);
}

// The file is found but the file system refuses it: a file of mode 000
// (access denied), or a disk that fails while the questions are read. The
// DOS error ends the run as a run-time error.
TEST_F(TestRunTest, UnreadableFile) {
  struct Case {
    const char* name;
    void (*inject)(SimFiles&, const std::string& path);
    int code;
    std::size_t shots;  // questions shown before the failure
  };
  const Case cases[] = {
      {"mode 000", [](SimFiles& f, const std::string& p) { f.FailOpen(p, EACCES); }, 5, 0},
      {"read error at once", [](SimFiles& f, const std::string& p) { f.FailRead(p, EIO); }, 100, 0},
      {"read error in question 3", [](SimFiles& f, const std::string& p) { f.FailRead(p, EIO, 45); }, 100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    WriteFile("QUESTION.DAT", NumberedQuestions(50));
    c.inject(sim.files, Path("QUESTION.DAT"));
    RunResult r = Test("NNNN");
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.runtime_error);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(g_shots.size(), c.shots);
  }
}

// A directory named QUESTION.DAT alone is no file: the door says it is
// missing.
TEST_F(TestRunTest, DirectoryAloneCountsAsMissing) {
  std::filesystem::create_directory(Path("QUESTION.DAT"));
  RunResult r = Test("x");
  EXPECT_TRUE(r.ended);
  EXPECT_FALSE(r.runtime_error);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(RowText(1), "                     WARNING: I cannot find QUESTION.DAT.");
}

// QUIBBET_QUESTIONS names another question file, relative to the current
// directory or absolute, found in any letter case; one that is not there
// (or whose path is longer than DOS takes) is a missing QUESTION.DAT, with a
// line for the sysop saying which file.
TEST_F(TestRunTest, QuestionFileFromTheEnvironment) {
  const std::string deep = "lang/" + Repeat('d', 70) + "/q.txt";  // 81 characters
  struct Case {
    const char* what;
    std::string setting;
    std::string question;  // question 1 shown; empty: the missing-file warning
    std::string log;       // what the sysop's log gets, in part
  } cases[] = {
      {"unset", "", "Question number 1?", ""},
      {"relative", "lang/Fragen.txt", "Frage 1?", ""},
      {"absolute (the sim's root is /), other case", "/LANG/FRAGEN.TXT", "Frage 1?", ""},
      {"missing", "lang/missing.txt", "", "QUIBBET_QUESTIONS=lang/missing.txt: no such file"},
      {"too long for DOS", deep, "", "longer than 79 characters"},
      // A Linux path: its * and ? are no wildcards, though QUESTION.DAT is there.
      {"a star", "*", "", "QUIBBET_QUESTIONS=*: no such file"},
      {"a star in a folder", "lang/*.txt", "", "QUIBBET_QUESTIONS=lang/*.txt: no such file"},
      {"question marks", "QUESTION.DA?", "", "QUIBBET_QUESTIONS=QUESTION.DA?: no such file"},
      {"a folder", "lang", "", "QUIBBET_QUESTIONS=lang: no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    WriteFile("QUESTION.DAT", NumberedQuestions(50));
    std::filesystem::create_directories(Path("lang/" + Repeat('d', 70)));
    WriteFile("lang/Fragen.txt", "Frage 1?\r\nFrage 2?\r\n");
    WriteFile(deep, NumberedQuestions(50));
    if (!c.setting.empty()) sim.environment["QUIBBET_QUESTIONS"] = c.setting;
    RunResult r = Test("x");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.runtime_error);
    if (c.question.empty()) {
      EXPECT_EQ(RowText(1), "                     WARNING: I cannot find QUESTION.DAT.");
      EXPECT_EQ(Caller().sent.find("Question #"), std::string::npos);
    } else {
      ASSERT_FALSE(g_shots.empty());
      EXPECT_EQ(g_shots[0].question, c.question);
    }
    std::string log;
    for (const std::string& line : sim.log_lines) log += line + "\n";
    if (c.log.empty())
      EXPECT_EQ(log.find("QUIBBET_QUESTIONS"), std::string::npos) << log;
    else
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
}

// In ASCII the cursor does not move: the lines follow one another and each
// number line begins right behind the previous prompt.
TEST_F(TestRunTest, AsciiLinesFollowOneAnother) {
  WriteFile("QUESTION.DAT", NumberedQuestions(50));
  Test("NN", 0);
  ASSERT_EQ(g_shots.size(), 2u);
  const std::string expected =
      "\fQuibbet Purity Test -- v1.7\r\n"
      "                Written for Linux BBS nodes by The Quibbet Team\r\n"
      "Question #1 of 50\r\n"
      "                              Question number 1?\r\n"
      "Y or N (Q to quit): Question #2 of 50\r\n"
      "                              Question number 2?\r\n"
      "Y or N (Q to quit): ";
  EXPECT_EQ(Escaped(Caller().sent.substr(0, g_shots[1].sent)), Escaped(expected));
}

TEST_F(TestRunTest, AnsiQuestionBytes) {
  WriteFile("QUESTION.DAT", NumberedQuestions(50));
  Test("N");
  ASSERT_EQ(g_shots.size(), 1u);
  const std::string sent = Escaped(Caller().sent.substr(0, g_shots[0].sent));
  // Number line: placed at row 9, the row cleared, the text tinted.
  EXPECT_NE(sent.find("ESC[9;1HESC[KESC[9;32HESC[1;37;40mQESC[1;36;40muESC[40me"), std::string::npos) << sent;
  // Question: row 11 cleared, centring blanks, then colour 13.
  EXPECT_NE(sent.find("ESC[11;1HESC[K" + std::string(30, ' ') + "ESC[1;35;40mQuestion number 1?\\r\\n"),
            std::string::npos)
      << sent;
  // Prompt: row 13 cleared, placed at column 30, no newline after it.
  const std::string prompt_end = "tESC[1;34;40m)ESC[40m:ESC[40m ";
  EXPECT_NE(sent.find("ESC[13;1HESC[KESC[13;30HESC[1;37;40mY"), std::string::npos) << sent;
  EXPECT_EQ(sent.substr(sent.size() - prompt_end.size()), prompt_end);
}

// ---------------------------------------------------------------- the door's own file

TEST(ShippedQuestionFileTest, FiftyPlainQuestions) {
  const std::string content = ShippedQuestions();
  ASSERT_GE(content.size(), 2u) << "QUESTION.DAT belongs at the top of the source tree";
  EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < content.size(); ++i) {
    if (content[i] == '\r') {
      ASSERT_EQ(content[i + 1], '\n') << "CR without LF at byte " << i;
      lines.push_back(content.substr(start, i - start));
      start = ++i + 1;
    } else {
      ASSERT_NE(content[i], '\n') << "LF without CR at byte " << i;
    }
  }
  ASSERT_EQ(lines.size(), 50u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_LE(VisibleLength(lines[i]), 79);
    EXPECT_FALSE(lines[i].empty());
    EXPECT_EQ(lines[i].back(), '?');
    for (char c : lines[i]) EXPECT_TRUE(c >= 32 && c < 127) << static_cast<int>(c);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(lines[i], lines[j]);
  }
}

}  // namespace
