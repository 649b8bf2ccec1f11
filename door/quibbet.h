// The purity-test door: main sequence, age consent and instructions, the
// test and its score.
#pragma once

#include <cstdint>

#include "platform/dosfiles.h"
#include "platform/pstring.h"

// The questions of one test, the lines of QUESTION.DAT it reads; each "N"
// scores 100 / kQuestionCount percent.
inline constexpr std::int16_t kQuestionCount = 50;

// The main program's variables, shared by the consent screen and the test,
// with their start values.
struct MainVariablesRecord {
  TextFile QuestionFile;
  std::int16_t QuestionNo = 0;
  std::int16_t NoCount = 0;
  std::int16_t PurityScore = 0;
  Text QuestionText;
  Text Answer;
  Text ConsentAnswer;
  char LastKey = 0;

  bool operator==(const MainVariablesRecord&) const = default;
};

extern MainVariablesRecord MainVariables;
// Back to the start values; an open QUESTION.DAT is closed.
void ResetMainVariables();

// The variables by their own names, as the door's code uses them.
extern TextFile& QuestionFile;
extern std::int16_t& QuestionNo;
extern std::int16_t& NoCount;
extern std::int16_t& PurityScore;
extern Text& QuestionText;
extern Text& Answer;
extern Text& ConsentAnswer;
extern char& LastKey;

// The door's title (status bar, local login).
inline constexpr char kQuibbetTitle[] = "Quibbet Purity Test";

// The whole program after platform start-up; ends the program.
void QuibbetMain();
// The door's title, version, author and copyright in the driver's state.
void SetDoorIdentity();
[[noreturn]] void ConsentScreen();
[[noreturn]] void TestRun();
