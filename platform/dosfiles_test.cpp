// DOS files: path mapping, find-first through int 21h, and text files read
// line by line. Each rule is checked on both file systems the sim can have:
// the host's (a temporary directory) and the in-memory one.
#include "platform/dosfiles.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/program.h"
#include "testing/fixture.h"

namespace {

using namespace std::string_literals;

enum class Files { kHost, kMemory };

class DosFilesTest : public SimTest, public ::testing::WithParamInterface<Files> {
 protected:
  void SetUp() override {
    if (GetParam() == Files::kMemory) sim.UseMemoryFiles();
    Boot("", false);
  }

  // Neither file nor directory: a FIFO that no one writes to.
  void MakeFifo(const std::string& name) {
    if (sim.files.memory)
      sim.files.memory->MakeOther(Path(name));
    else
      ASSERT_EQ(mkfifo(Path(name).c_str(), 0644), 0);
  }

  // Lines read from the file, then two more past its end; each read must
  // succeed.
  std::vector<std::string> ReadAll(const std::string& dos_path, std::size_t lines) {
    TextFile file;
    EXPECT_EQ(file.Open(dos_path), kDosOk);
    std::vector<std::string> got;
    Text line;
    for (std::size_t i = 0; i < lines + 2; ++i) {
      EXPECT_EQ(file.ReadLine(line), kDosOk) << "line " << i + 1;
      got.push_back(line.str());
    }
    EXPECT_EQ(file.Close(), kDosOk);
    return got;
  }
};

// Find-first the way the door calls it: an ASCIIZ path at DS:DX, the
// attribute mask in CX; found when the carry flag comes back clear.
bool FindFirst(const std::string& path, std::uint16_t mask) {
  std::uint8_t* buffer = MemoryAt(kTransferSegment, 0x100);
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  std::copy_n("GARBAGE", 7, buffer + path.size() + 1);  // past the NUL: not part of the path
  InterruptRegisters r;
  r.AX = 0x4E00;
  r.CX = mask;
  r.DS = kTransferSegment;
  r.DX = 0x100;
  r.Flags = kCarryFlag | 0x0200;
  CallInterrupt(0x21, r);
  EXPECT_EQ(r.Flags & 0x0200, 0x0200) << "other flags stay";
  EXPECT_EQ(r.AX == 0, (r.Flags & kCarryFlag) == 0);
  return (r.Flags & kCarryFlag) == 0;
}

// Real files only: what the in-memory file system does not model.
class HostDosFilesTest : public SimTest {
 protected:
  void SetUp() override { Boot("", false); }
};

// --- Text files -----------------------------------------------------------

TEST_P(DosFilesTest, LineEndsAndTheEndOfTheText) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  };
  const std::string x4095(4095, 'x');
  const Case cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"CR alone", "one\rtwo\r", {"one", "two"}},
      {"last line without a line end", "one\r\ntwo", {"one", "two"}},
      {"CR CR LF is an empty line between", "one\r\r\ntwo", {"one", "", "two"}},
      {"LF CR is two line ends", "one\n\rtwo", {"one", "", "two"}},
      {"empty lines", "\r\n\r\nz", {"", "", "z"}},
      {"Ctrl-Z ends the text", "one\r\ntwo\x1athree\r\nfour\r\n", {"one", "two"}},
      {"Ctrl-Z right after a CR", "one\r\x1atwo", {"one"}},
      {"Ctrl-Z at the start", "\x1aone", {}},
      {"an empty file", "", {}},
      {"NUL and CP437 bytes are kept", "a\0b\xb3\xe9\r\n"s, {"a\0b\xb3\xe9"s}},
      {"CR LF split by the read buffer", x4095 + "\r\nnext", {std::string(255, 'x'), "next"}},
      {"CR alone at the end of the read buffer", x4095 + "\rnext", {std::string(255, 'x'), "next"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("T.TXT", c.content);
    std::vector<std::string> expected = c.lines;
    expected.resize(c.lines.size() + 2);  // past the end: empty lines
    EXPECT_EQ(ReadAll("T.TXT", c.lines.size()), expected);
  }
}

// Linux BBSes and editors write LF-only files. Taking a lone LF as a line
// end is deliberate: otherwise a drop file written on Linux reads as one
// long line and the door sees a caller without a name or time left.
TEST_P(DosFilesTest, LoneLfEndsALineSoLinuxWrittenFilesRead) {
  WriteFile("DOOR.SYS", "COM1:\n38400\n8\n1\n");
  EXPECT_EQ(ReadAll("DOOR.SYS", 4), (std::vector<std::string>{"COM1:", "38400", "8", "1", "", ""}));
}

TEST_P(DosFilesTest, ALongLineKeeps255CharactersAndTheNextReadIsTheNextLine) {
  std::string long_line;
  for (int i = 0; i < 300; ++i) long_line += static_cast<char>('a' + i % 26);
  WriteFile("LONG.TXT", long_line + "\r\nnext\r\n");
  std::vector<std::string> got = ReadAll("LONG.TXT", 2);
  EXPECT_EQ(got[0], long_line.substr(0, 255));
  EXPECT_EQ(got[1], "next");
}

TEST_P(DosFilesTest, ReadingPastTheEndKeepsGivingEmptyLines) {
  WriteFile("ONE.TXT", "only\r\n");
  TextFile file;
  ASSERT_EQ(file.Open("ONE.TXT"), kDosOk);
  Text line;
  ASSERT_EQ(file.ReadLine(line), kDosOk);
  for (int i = 0; i < 5; ++i) {
    line = "stale";
    EXPECT_EQ(file.ReadLine(line), kDosOk);
    EXPECT_EQ(line.str(), "");
  }
}

TEST_P(DosFilesTest, OpenFailuresGiveADosErrorAndNeverHang) {
  WriteFile("A.TXT", "a");
  MakeDir("ADIR");
  MakeFifo("PIPE");
  struct Case {
    const char* name;
    const char* path;
    int expected;
  };
  const Case cases[] = {
      {"a missing file", "NOFILE.TXT", kDosFileNotFound},
      {"a missing file in a directory that exists", "ADIR\\NOFILE.TXT", kDosFileNotFound},
      {"a missing directory", "NODIR\\A.TXT", kDosPathNotFound},
      {"a file used as a directory", "A.TXT\\B.TXT", kDosPathNotFound},
      {"a directory in place of the file", "ADIR", kDosAccessDenied},
      {"a FIFO with no writer", "PIPE", kDosAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A hang would be a blocking open or read: the alarm ends the child
    // and the test fails instead of stopping the suite.
    EXPECT_EXIT(
        {
          alarm(5);
          TextFile file;
          int result = file.Open(c.path);
          Text line;
          if (result == kDosOk) file.ReadLine(line);
          _exit(result);
        },
        ::testing::ExitedWithCode(c.expected), "");
    if (HasFailure()) continue;  // it may hang here too
    TextFile file;
    EXPECT_EQ(file.Open(c.path), c.expected);
    EXPECT_FALSE(file.IsOpen());
    Text line;
    EXPECT_EQ(file.ReadLine(line), kDosFileNotOpen);
  }
}

// The real POSIX path: a file of mode 000. Root reads everything, so the
// open runs as nobody in a child.
TEST_F(HostDosFilesTest, AnUnreadableFileGivesAccessDenied) {
  WriteFile("SECRET.TXT", "x");
  ASSERT_EQ(chmod(Path("SECRET.TXT").c_str(), 0), 0);
  ASSERT_EQ(chmod(sim.root.c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        TextFile file;
        _exit(file.Open("SECRET.TXT"));
      },
      ::testing::ExitedWithCode(kDosAccessDenied), "");
}

// Errors the file system reports, injected by name, on either back end.
// A failed read gives the error once; the text has ended then.
TEST_P(DosFilesTest, FileSystemErrorsGiveTheirDosError) {
  struct Case {
    const char* name;
    void (*inject)(SimFiles&, const std::string& path);
    int open;
    int first;              // the first ReadLine
    const char* first_text;  // and what it leaves in the line
    int second, close;
  };
  const Case cases[] = {
      {"unreadable", [](SimFiles& f, const std::string& p) { f.FailOpen(p, EACCES); }, kDosAccessDenied, 0, "", 0, 0},
      {"no handle left", [](SimFiles& f, const std::string& p) { f.FailOpen(p, EMFILE); }, kDosTooManyFiles, 0, "",
       0, 0},
      {"open I/O error", [](SimFiles& f, const std::string& p) { f.FailOpen(p, EIO); }, kDosDiskRead, 0, "", 0, 0},
      {"read error at once", [](SimFiles& f, const std::string& p) { f.FailRead(p, EIO); }, kDosOk, kDosDiskRead, "",
       kDosOk, kDosOk},
      {"read error behind the CR", [](SimFiles& f, const std::string& p) { f.FailRead(p, EIO, 6); }, kDosOk,
       kDosDiskRead, "line1", kDosOk, kDosOk},
      {"read error in the second line", [](SimFiles& f, const std::string& p) { f.FailRead(p, EIO, 7); }, kDosOk,
       kDosOk, "line1", kDosDiskRead, kDosOk},
      {"close error", [](SimFiles& f, const std::string& p) { f.FailClose(p, EIO); }, kDosOk, kDosOk, "line1", kDosOk,
       kDosDiskRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMachine();
    Boot("", false);
    WriteFile("DATA.TXT", "line1\r\nline2\r\n");
    c.inject(sim.files, Path("DATA.TXT"));
    TextFile file;
    ASSERT_EQ(file.Open("data.txt"), c.open);
    if (c.open != kDosOk) {
      EXPECT_FALSE(file.IsOpen());
      EXPECT_EQ(sim.files.OpenCount(), 0);
      continue;
    }
    Text line;
    EXPECT_EQ(file.ReadLine(line), c.first);
    EXPECT_EQ(line.str(), c.first_text);
    EXPECT_EQ(file.ReadLine(line), c.second);
    EXPECT_EQ(file.Close(), c.close);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(sim.files.OpenCount(), 0);
  }
}

TEST_P(DosFilesTest, ReadAndCloseWithoutAnOpenFileGive103) {
  TextFile file;
  Text line = "stale";
  EXPECT_EQ(file.ReadLine(line), kDosFileNotOpen);
  EXPECT_EQ(line.str(), "");
  EXPECT_EQ(file.Close(), kDosFileNotOpen);
  WriteFile("A.TXT", "a");
  ASSERT_EQ(file.Open("A.TXT"), kDosOk);
  EXPECT_EQ(file.Close(), kDosOk);
  EXPECT_EQ(file.Close(), kDosFileNotOpen);
}

TEST_P(DosFilesTest, OpeningAgainStartsTheNewFileFromItsBeginning) {
  WriteFile("A.TXT", "a1\r\na2\r\n");
  WriteFile("B.TXT", "b1\r\n");
  TextFile file;
  Text line;
  ASSERT_EQ(file.Open("A.TXT"), kDosOk);
  ASSERT_EQ(file.ReadLine(line), kDosOk);
  ASSERT_EQ(file.Open("B.TXT"), kDosOk);
  ASSERT_EQ(file.ReadLine(line), kDosOk);
  EXPECT_EQ(line.str(), "b1");
}

TEST_P(DosFilesTest, FailuresOfTheOrDieFormsEndWithTheDosErrorAsExitCode) {
  WriteFile("A.TXT", "a");
  MakeDir("ADIR");
  struct Case {
    const char* name;
    std::function<void(TextFile&)> op;
    int code;
  };
  const Case cases[] = {
      {"open of a missing file", [](TextFile& f) { OpenTextOrDie(f, "C:\\NOFILE.DAT"); }, kDosFileNotFound},
      {"open of a missing directory", [](TextFile& f) { OpenTextOrDie(f, "C:\\NODIR\\A.TXT"); }, kDosPathNotFound},
      {"open of a directory", [](TextFile& f) { OpenTextOrDie(f, "ADIR"); }, kDosAccessDenied},
      {"read of a file not open", [](TextFile& f) {
         Text line;
         ReadLineOrDie(f, line);
       }, kDosFileNotOpen},
      {"close of a file not open", [](TextFile& f) { CloseTextOrDie(f); }, kDosFileNotOpen},
      {"read error", [](TextFile& f) {
         Text line;
         ASSERT_EQ(f.Open("BROKEN.TXT"), kDosOk);
         ReadLineOrDie(f, line);
       }, kDosDiskRead},
      {"close error", [](TextFile& f) {
         ASSERT_EQ(f.Open("SHAKY.TXT"), kDosOk);
         CloseTextOrDie(f);
       }, kDosDiskRead},
  };
  WriteFile("BROKEN.TXT", "b");
  sim.files.FailRead(Path("BROKEN.TXT"), EIO);
  WriteFile("SHAKY.TXT", "s");
  sim.files.FailClose(Path("SHAKY.TXT"), EIO);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextFile file;
    RunResult r = Run([&] { c.op(file); });
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.runtime_error);
    EXPECT_EQ(r.code, c.code);
    EXPECT_FALSE(sim.runtime_error_text.empty());
  }
}

TEST_P(DosFilesTest, TheOrDieFormsGoOnWhenAllIsWell) {
  WriteFile("A.TXT", "a\r\n");
  TextFile file;
  Text line;
  RunResult r = Run([&] {
    OpenTextOrDie(file, "a.txt");
    ReadLineOrDie(file, line);
    ReadLineOrDie(file, line);  // past the end is no failure
    CloseTextOrDie(file);
  });
  EXPECT_FALSE(r.ended);
}

// --- Paths ----------------------------------------------------------------

TEST_P(DosFilesTest, HostPathMapsDosPathsOntoTheRoot) {
  WriteFile("DOORS/Node1/DOOR.SYS", "");
  const std::string root = sim.root;
  struct Case {
    const char* name;
    const char* dos;
    std::string host;
  };
  const Case cases[] = {
      {"drive and backslashes", "C:\\DOORS\\Node1\\DOOR.SYS", root + "/DOORS/Node1/DOOR.SYS"},
      {"forward slashes", "C:/DOORS/Node1/DOOR.SYS", root + "/DOORS/Node1/DOOR.SYS"},
      {"any drive letter, any case", "d:\\doors\\NODE1\\door.sys", root + "/DOORS/Node1/DOOR.SYS"},
      {"no drive", "\\Doors\\node1", root + "/DOORS/Node1"},
      {"the root itself", "C:\\", root},
      {"doubled and trailing separators", "C:\\\\DOORS//node1\\", root + "/DOORS/Node1"},
      {"relative from the current directory", "doors\\node1\\door.sys", root + "/DOORS/Node1/DOOR.SYS"},
      {"drive-relative", "C:doors", root + "/DOORS"},
      {"a missing component stays as given", "C:\\DOORS\\New\\File.Txt", root + "/DOORS/New/File.Txt"},
      {"dot", "C:\\.\\DOORS\\.\\NODE1", root + "/DOORS/Node1"},
      {"dot dot", "C:\\DOORS\\NODE1\\..\\node1\\DOOR.SYS", root + "/DOORS/Node1/DOOR.SYS"},
      {"dot dot stops at the root", "C:\\..\\..\\DOORS", root + "/DOORS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostPath(c.dos), c.host);
  }
}

TEST_P(DosFilesTest, AnExactCaseMatchWinsOverAnotherCase) {
  for (const char* name : {"data.txt", "DATA.TXT", "Data.txt"}) WriteFile(name, name);
  for (const char* name : {"sub", "SUB"}) MakeDir(name);
  EXPECT_EQ(HostPath("DATA.TXT"), Path("DATA.TXT"));
  EXPECT_EQ(HostPath("data.txt"), Path("data.txt"));
  EXPECT_EQ(HostPath("Data.txt"), Path("Data.txt"));
  EXPECT_EQ(HostPath("SUB\\x"), Path("SUB/x"));
  EXPECT_EQ(HostPath("sub\\x"), Path("sub/x"));
  // With no exact match, one of them in another case.
  std::string other = HostPath("dATA.TXT");
  EXPECT_TRUE(other == Path("data.txt") || other == Path("DATA.TXT") || other == Path("Data.txt")) << other;
}

// A machine whose current directory is not the drive's root.
class NodeDirMachine : public SimMachine {
 public:
  std::string CurrentDirectory() override { return root + "/DOORS/Node1"; }
};

TEST_P(DosFilesTest, ARelativePathStartsAtTheCurrentDirectory) {
  WriteFile("DOORS/Node1/DOOR.SYS", "node\r\n");
  WriteFile("DOORS/QUESTION.DAT", "q\r\n");
  NodeDirMachine machine;
  machine.root = sim.root;
  machine.files.memory = sim.files.memory;
  SetMachine(&machine);
  struct Restore {
    SimMachine& sim;
    ~Restore() { SetMachine(&sim); }
  } restore{sim};
  EXPECT_EQ(HostPath("door.sys"), sim.root + "/DOORS/Node1/DOOR.SYS");
  EXPECT_EQ(HostPath("C:door.sys"), sim.root + "/DOORS/Node1/DOOR.SYS");
  EXPECT_EQ(HostPath("..\\question.dat"), sim.root + "/DOORS/QUESTION.DAT");
  EXPECT_EQ(HostPath("\\DOORS"), sim.root + "/DOORS");
  EXPECT_EQ(HostPath(""), sim.root + "/DOORS/Node1");
  TextFile file;
  Text line;
  EXPECT_EQ(file.Open("Door.Sys"), kDosOk);
  EXPECT_EQ(file.ReadLine(line), kDosOk);
  EXPECT_EQ(line.str(), "node");
}

TEST_P(DosFilesTest, FindFirst) {
  WriteFile("QUESTION.DAT", "");
  WriteFile("door.sys", "");
  WriteFile("README", "");
  WriteFile("FILE.TXT", "");
  WriteFile("Sub/Inner.txt", "");
  MakeDir("EMPTY");
  struct Case {
    const char* name;
    const char* path;
    std::uint16_t mask;
    bool found;
  };
  const Case cases[] = {
      {"exact name", "QUESTION.DAT", 0x27, true},
      {"other case", "question.dat", 0x27, true},
      {"with drive and root", "C:\\QUESTION.DAT", 0x27, true},
      {"missing", "ANSWERS.DAT", 0x27, false},
      {"star in the name", "Q*.DAT", 0x27, true},
      {"star in the extension", "*.SYS", 0x27, true},
      {"star matching nothing", "QUESTION*.DAT", 0x27, true},
      {"star with no file", "*.BAK", 0x27, false},
      {"question mark", "QUESTION.D?T", 0x27, true},
      {"question mark needs a character inside a name", "READ?ME", 0x27, false},
      {"trailing question marks match a short name", "FILE????.TXT", 0x27, true},
      {"trailing question mark at the end", "QUESTION.DAT?", 0x27, true},
      {"star dot star", "*.*", 0x27, true},
      {"star dot star finds a name without extension", "README.*", 0x27, true},
      {"in a subdirectory, other case", "SUB\\*.TXT", 0x27, true},
      {"forward slash", "C:/sub/inner.txt", 0x27, true},
      {"a missing directory", "NODIR\\*.*", 0x27, false},
      {"a directory is not found with 27h", "SUB", 0x27, false},
      {"only directories match", "EMPTY*", 0x27, false},
      {"nothing in an empty directory", "EMPTY\\*.*", 0x27, false},
      {"a directory is found with 10h", "SUB", 0x10, true},
      {"an empty path", "", 0x27, false},
      {"a directory path with no name", "C:\\SUB\\", 0x27, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindFirst(c.path, c.mask), c.found);
  }
}

// The DOS rules written the plain way, trying every choice in turn: the
// meaning the matcher keeps. It takes exponential time, so only short
// patterns are given to it.
bool BacktrackFrom(std::string_view p, std::string_view n) {
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  while (!p.empty()) {
    if (p[0] == '*') {
      for (std::size_t skip = 0; skip <= n.size(); ++skip)
        if (BacktrackFrom(p.substr(1), n.substr(skip))) return true;
      return false;
    }
    if (p[0] == '?') {
      if (!n.empty() && BacktrackFrom(p.substr(1), n.substr(1))) return true;
      return (n.empty() || n[0] == '.') && BacktrackFrom(p.substr(1), n);
    }
    if (n.empty() || fold(p[0]) != fold(n[0])) return false;
    p.remove_prefix(1);
    n.remove_prefix(1);
  }
  return n.empty();
}

bool Backtrack(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" && name.find('.') == std::string_view::npos)
    return BacktrackFrom(pattern.substr(0, pattern.size() - 2), name);
  return BacktrackFrom(pattern, name);
}

// Every string of up to max_length characters from the alphabet.
std::vector<std::string> AllStrings(std::string_view alphabet, std::size_t max_length) {
  std::vector<std::string> out{""};
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i].size() < max_length)
      for (char c : alphabet) out.push_back(out[i] + c);
  return out;
}

TEST(DosWildcardTest, AgreesWithTheBacktrackingRulesOnEveryShortPattern) {
  const std::vector<std::string> patterns = AllStrings("*?.aB", 5);
  const std::vector<std::string> names = AllStrings(".Ab", 4);
  std::size_t matched = 0;
  for (const std::string& pattern : patterns) {
    DosWildcard wildcard(pattern);
    for (const std::string& name : names) {
      const bool expected = Backtrack(pattern, name);
      ASSERT_EQ(wildcard.Matches(name), expected) << "pattern \"" << pattern << "\", name \"" << name << "\"";
      matched += expected ? 1 : 0;
    }
  }
  EXPECT_GT(matched, 0u);
  EXPECT_LT(matched, patterns.size() * names.size());
}

// Patterns that send a backtracking matcher through every way of placing
// its stars and question marks: each must still get its plain answer (a
// hang here is the fault; the suite's timeout catches it).
TEST(DosWildcardTest, PatternsThatBacktrackWithoutEnd) {
  const std::string stars(40, '*'), name(255, 'a'), dots(200, '.');
  std::string star_questions;
  for (int i = 0; i < 30; ++i) star_questions += "*?";
  struct Case {
    const char* what;
    std::string pattern, name;
    bool matches;
  };
  const Case cases[] = {
      {"stars, then a character the name lacks", stars + "Z", name, false},
      {"stars, then its last character", stars + "A", name, true},
      {"stars and question marks, then a character it lacks", "**?*?****" + star_questions + "Z", name, false},
      {"stars and question marks, enough characters", star_questions, name, true},
      {"more question marks than characters", star_questions, "aaa", true},
      {"question marks over dots, then a character", std::string(60, '?') + "Z", dots, false},
      {"stars between dots", "*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*Z", dots, false},
      {"stars between dots, ending in a dot", "*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.", dots, true},
      {"a star run before .*", stars + ".*", name, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.matches);
  }
}

// The same on find-first, through the directory of a node with long names.
TEST_P(DosFilesTest, FindFirstWithPatternsThatBacktrackWithoutEnd) {
  WriteFile(std::string(200, 'x') + ".TXT", "");
  WriteFile("DOOR.SYS", "");
  struct Case {
    std::string path;
    std::uint16_t mask;
    bool found;
  };
  const Case cases[] = {
      {"./" + std::string(30, '*') + "Z", 0x10, false},
      {"./" + std::string(30, '*') + "Z", 0x27, false},
      {std::string(30, '*') + "T", 0x27, true},
      {"**?*?****" + std::string(40, '?') + "Z", 0x27, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FindFirst(c.path, c.mask), c.found);
  }
}

TEST_P(DosFilesTest, FindFirstSkipsAFifoWithMask27h) {
  MakeFifo("PIPE");
  EXPECT_FALSE(FindFirst("PIPE", 0x27));
}

INSTANTIATE_TEST_SUITE_P(BothFileSystems, DosFilesTest, ::testing::Values(Files::kHost, Files::kMemory),
                         [](const ::testing::TestParamInfo<Files>& param) {
                           return param.param == Files::kHost ? "Host" : "Memory";
                         });

}  // namespace
