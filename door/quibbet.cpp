#include "door/quibbet.h"

#include <cstddef>
#include <string>

#include "doorlib/cmdline.h"
#include "doorlib/colourcode.h"
#include "doorlib/screens.h"
#include "doorlib/text.h"
#include "driver/doorstate.h"
#include "driver/input.h"
#include "driver/output.h"
#include "driver/text.h"
#include "platform/dosfiles.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/program.h"

MainVariablesRecord MainVariables;
TextFile& QuestionFile = MainVariables.QuestionFile;
std::int16_t& QuestionNo = MainVariables.QuestionNo;
std::int16_t& NoCount = MainVariables.NoCount;
std::int16_t& PurityScore = MainVariables.PurityScore;
Text& QuestionText = MainVariables.QuestionText;
Text& Answer = MainVariables.Answer;
Text& ConsentAnswer = MainVariables.ConsentAnswer;
char& LastKey = MainVariables.LastKey;

void ResetMainVariables() { MainVariables = MainVariablesRecord{}; }

namespace {

constexpr char kEnter = 13, kEsc = 27, kSpace = 32;
// The longest path DOS's find-first takes.
constexpr std::size_t kMaxDosPath = 79;

// QUESTION.DAT in the current directory, or the file that QUIBBET_QUESTIONS
// names (a translation, say); either is looked for and opened the same way.
std::string QuestionFileName() {
  std::string named = CurrentMachine().Environment("QUIBBET_QUESTIONS");
  return named.empty() ? std::string("question.dat") : named;
}

// QUESTION.DAT is looked for as DOS looks for a file. A path the sysop
// names is a Linux path, taken as written: a * or ? in it is part of a
// name, never a wildcard (only the letter case may differ, as everywhere).
bool QuestionFileThere(const std::string& name) {
  if (name.size() > kMaxDosPath) return false;
  if (name == "question.dat") return FileExists(name);
  FileKind kind;
  return DosStat(name, kind) == kDosOk && kind == FileKind::kRegular;
}

// The missing-file warning, with a line that tells the sysop which file.
[[noreturn]] void QuestionFileMissing(const std::string& name) {
  if (name.size() > kMaxDosPath)
    CurrentMachine().SysopLog("QUIBBET_QUESTIONS=" + name + ": longer than 79 characters, the longest path DOS takes");
  else if (name != "question.dat")
    CurrentMachine().SysopLog("QUIBBET_QUESTIONS=" + name + ": no such file");
  ReportMissingFile("QUESTION.DAT");
}

Text OneKey(char key) {
  Text t;
  t += key;
  return t;
}

void TitleLine() {
  Text title("Quibbet Purity Test -- v");
  title += DoorState.DoorVersion;
  title += " ";
  title += DoorState.DoorCopyright;
  WriteCentredTinted(title, true);
}

void ClearWithTitle() {
  DoorClearScreen();
  TitleLine();
}

[[noreturn]] void Instructions() {
  ClearWithTitle();
  NewLine();
  WriteCoded(CentreText("|14This door is a \"purity test\" door, meaning that by answering certain"));
  WriteCoded(CentreText("questions, the door will determine how \"sexually pure\" you are.  |10You must"));
  DoorWriteLn(CentreText("be at least 18 years old or older to use this door!  If you are not, you must"), 1);
  DoorWriteLn(CentreText("leave the door NOW."), 1);
  NewLine();
  DoorSetFore(13);
  DoorWriteLn(CentreText("If you're easily offended by sexual and/or off-color remarks or suggestions,"), 1);
  DoorWriteLn(CentreText("you need to leave this door NOW and never come back.  Your sysop will not be"), 1);
  DoorWriteLn(CentreText("held responsible for any hurt feelings or insults if you continue to use"), 1);
  DoorWriteLn(CentreText("this door!"), 1);
  NewLine();
  WriteCoded(CentreText("|15The questions follow an earlier purity test text, gathered and written by"));
  WriteCoded(CentreText("|11the Quibbet Question Writers|15, found at |14quibbet.example.org/purity|15."));
  NewLine();
  NewLine();
  WriteCoded(CentreText("|14Press |11ENTER|14 to continue or any other key to exit the door.|07"));
  LastKey = ReadUpperKey();
  if (LastKey == kEnter) TestRun();
  ShowExitScreen();
}

}  // namespace

void SetDoorIdentity() {
  DoorState.DoorTitle = kQuibbetTitle;
  DoorState.DoorVersion = "1.7";
  DoorState.DoorAuthor = "The Quibbet Team";
  DoorState.DoorCopyright = "(c) Quibbet project";
}

void QuibbetMain() {
  DoorDriverInit();
  SetDoorIdentity();
  ParseCommandLine("QUIBBET");
  ConsentScreen();
  TestRun();
  ProgramExit(0);
}

void ConsentScreen() {
  ClearWithTitle();
  NewLine();
  WriteCoded(CentreText("|12YOU MUST BE 18 OR OLDER TO USE THIS DOOR!"));
  NewLine();
  WriteCoded(CentreText("|15Press |10Y|15 to continue or |10N|15 to exit."));
  ConsentAnswer = OneKey(PromptKey("YN"));
  if (ConsentAnswer == "N") ShowExitScreen();

  ClearWithTitle();
  NewLine();
  WriteCoded(CentreText("|15Do you want instructions? [|13Y|15/|13N|15/|13Q|15uit]"));
  for (;;) {
    LastKey = ReadUpperKey();
    if (LastKey == 'Y') Instructions();
    if (LastKey == 'N') TestRun();
    if (LastKey == 'Q') ShowExitScreen();
  }
}

void TestRun() {
  for (;;) {
    const std::string name = QuestionFileName();
    if (!QuestionFileThere(name)) QuestionFileMissing(name);
    OpenTextOrDie(QuestionFile, name);
    DoorClearScreen();
    DoorGotoXY(1, 3);
    Text title("Quibbet Purity Test -- v");
    title += DoorState.DoorVersion;
    WriteCentredTinted(title, true);
    WriteCoded(CentreText("|12Written for Linux BBS nodes by The Quibbet Team"));
    QuestionNo = 1;
    NoCount = 0;
    while (QuestionNo <= kQuestionCount) {
      ReadLineOrDie(QuestionFile, QuestionText);
      DoorGotoXY(1, 9);
      DoorClearEol();
      Text number("Question #");
      number += NumberText(QuestionNo);
      number += " of ";
      number += NumberText(kQuestionCount);
      WriteCentredTinted(number, true);
      DoorGotoXY(1, 11);
      DoorClearEol();
      Text question("|13");
      question += QuestionText;
      WriteCoded(CentreText(question));
      DoorGotoXY(1, 13);
      DoorClearEol();
      WriteCentredTinted("Y or N (Q to quit): ", false);
      Answer = OneKey(PromptKey("YNQ"));
      if (Answer == "N") ++NoCount;
      if (Answer == "Q") ShowExitScreen();
      ++QuestionNo;
    }
    PurityScore = static_cast<std::int16_t>(100 / kQuestionCount * NoCount);
    DoorGotoXY(1, 13);
    DoorClearEol();
    DoorGotoXY(1, 11);
    DoorClearEol();
    Text score("Your purity score is: ");
    score += NumberText(PurityScore);
    score += " percent.";
    WriteCoded(CentreText(score));
    CloseTextOrDie(QuestionFile);
    DoorGotoXY(1, 13);
    WriteCoded(CentreText("|15Press |11<SPACE> |15to take the test again or |11<ESC> |15to quit..."));
    for (;;) {
      LastKey = DoorReadKey();
      if (LastKey == kSpace) break;
      if (LastKey == kEsc) ShowExitScreen();
    }
  }
}
