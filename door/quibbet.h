// The purity-test door: main sequence, age consent and instructions, the
// test and its score.
#pragma once

#include <cstdint>

#include "platform/dosfiles.h"
#include "platform/pstring.h"

extern TextFile QuestionFile;
extern std::int16_t QuestionNo;
extern std::int16_t NoCount;
extern std::int16_t PurityScore;
extern Text QuestionText;
extern Text Answer;
extern Text ConsentAnswer;
extern char LastKey;

// The whole program after platform start-up; ends the program.
void QuibbetMain();
// The door's title, version, author and copyright in the driver's state.
void SetDoorIdentity();
[[noreturn]] void ConsentScreen();
[[noreturn]] void TestRun();
