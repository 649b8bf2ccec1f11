// The sim's file systems: the in-memory one answers as Linux does for the
// same tree (checked against the real one side by side), and injected
// errors come out of the operation they were set for.
#include "platform/sim/sim_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix_files.h"
#include "platform/sim/memory_files.h"

namespace {

// What one file system answers for a path, every operation at once.
struct Answers {
  bool exists = false;
  int stat_err = 0;
  FileKind stat_kind = FileKind::kOther;
  int scan_err = 0;
  std::vector<std::string> names;
  int open_err = 0;
  FileKind open_kind = FileKind::kOther;
  int read_err = 0;
  std::string content;

  bool operator==(const Answers&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answers& a) {
  out << "exists " << a.exists << ", stat " << a.stat_err << "/" << static_cast<int>(a.stat_kind) << ", scan "
      << a.scan_err << " [";
  for (const std::string& n : a.names) out << n << " ";
  return out << "], open " << a.open_err << "/" << static_cast<int>(a.open_kind) << ", read " << a.read_err << " \""
             << a.content << "\"";
}

Answers Ask(FileSystem& fs, const std::string& path) {
  Answers a;
  a.exists = fs.Exists(path);
  a.stat_err = fs.Stat(path, a.stat_kind);
  if (a.stat_err != 0) a.stat_kind = FileKind::kOther;
  a.scan_err = fs.Scan(path, [&](std::string_view name) {
    a.names.emplace_back(name);
    return false;
  });
  std::sort(a.names.begin(), a.names.end());
  std::unique_ptr<OpenFile> file;
  a.open_err = fs.Open(path, file);
  if (file) {
    a.open_kind = file->Kind();
    unsigned char buffer[3];
    std::size_t got = 0;
    do {
      a.read_err = file->Read(buffer, sizeof buffer, got);
      a.content.append(reinterpret_cast<char*>(buffer), got);
    } while (a.read_err == 0 && got > 0);
    EXPECT_EQ(file->Close(), 0) << path;
  }
  return a;
}

class FileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quibbet-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The same entries on disk and in memory.
  void File(const std::string& name, const std::string& content) {
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
    memory.WriteFile(dir + "/" + name, content);
  }
  void Dir(const std::string& name) {
    std::filesystem::create_directories(dir + "/" + name);
    memory.MakeDirectory(dir + "/" + name);
  }
  void Fifo(const std::string& name) {
    ASSERT_EQ(mkfifo((dir + "/" + name).c_str(), 0644), 0);
    memory.MakeOther(dir + "/" + name);
  }

  std::string dir;
  PosixFileSystem host;
  MemoryFileSystem memory;
};

TEST_F(FileTree, MemoryAnswersAsLinuxDoes) {
  Dir("SUB");
  Dir("EMPTY");
  File("A.TXT", "a text\r\n");
  File("SUB/b.txt", "b");
  File("SUB/EMPTY.TXT", "");
  Fifo("PIPE");
  const std::string long_name(256, 'x');
  const char* const names[] = {
      "",         "A.TXT",       "SUB",     "SUB/b.txt", "SUB/B.TXT", "SUB/EMPTY.TXT", "EMPTY",      "PIPE",
      "NONE",     "NONE/A.TXT",  "A.TXT/X", "A.TXT/",    "SUB/",      "SUB//b.txt",    "./A.TXT",    "EMPTY/NONE",
      "PIPE/X",
  };
  std::vector<std::string> paths;
  for (const char* n : names) paths.push_back(dir + "/" + n);
  paths.push_back(dir + "/" + long_name);
  paths.push_back(dir + "/SUB/" + long_name + "/A");
  paths.push_back(dir + "/NONE/" + long_name);
  paths.push_back(dir);
  paths.push_back("");
  for (const std::string& path : paths) {
    SCOPED_TRACE(path.size() > 100 ? path.substr(0, 100) + "..." : path);
    EXPECT_EQ(Ask(memory, path), Ask(host, path));
  }
}

// A scan ends at the name the visitor takes, on both file systems: a
// look-up that found its name reads no further.
TEST_F(FileTree, AScanStopsAtTheNameTaken) {
  for (const char* name : {"A", "B", "C", "D"}) File(name, "");
  for (FileSystem* fs : {static_cast<FileSystem*>(&host), static_cast<FileSystem*>(&memory)}) {
    std::vector<std::string> seen;
    EXPECT_EQ(fs->Scan(dir,
                       [&](std::string_view name) {
                         seen.emplace_back(name);
                         return seen.size() == 2;
                       }),
              0);
    EXPECT_EQ(seen.size(), 2u);
  }
}

TEST_F(FileTree, MemoryFilesCanBeReplacedAndRemoved) {
  File("SUB/A.TXT", "one");
  memory.WriteFile(dir + "/SUB/A.TXT", "two");
  EXPECT_EQ(Ask(memory, dir + "/SUB/A.TXT").content, "two");
  // An open file reads what was there at the open.
  std::unique_ptr<OpenFile> file;
  ASSERT_EQ(memory.Open(dir + "/SUB/A.TXT", file), 0);
  memory.Remove(dir + "/SUB");
  EXPECT_FALSE(memory.Exists(dir + "/SUB/A.TXT"));
  EXPECT_FALSE(memory.Exists(dir + "/SUB"));
  EXPECT_TRUE(memory.Exists(dir));
  unsigned char buffer[8];
  std::size_t got = 0;
  EXPECT_EQ(file->Read(buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "two");
}

// Faults on the in-memory files and on the host's alike.
TEST_F(FileTree, InjectedErrorsComeFromTheirOperation) {
  File("A.TXT", "abcdefgh");
  File("B.TXT", "b");
  struct Case {
    const char* name;
    void (*inject)(SimFiles&, const std::string& path);
    int open_err;
    std::string content;  // read before the read fails
    int read_err;
    int close_err;
  };
  const Case cases[] = {
      {"open", [](SimFiles& f, const std::string& p) { f.FailOpen(p, EACCES); }, EACCES, "", 0, 0},
      {"first read", [](SimFiles& f, const std::string& p) { f.FailRead(p, EIO); }, 0, "", EIO, 0},
      {"read after 5 bytes", [](SimFiles& f, const std::string& p) { f.FailRead(p, EIO, 5); }, 0, "abcde", EIO, 0},
      {"read past the end", [](SimFiles& f, const std::string& p) { f.FailRead(p, EIO, 100); }, 0, "abcdefgh", EIO,
       0},
      {"close", [](SimFiles& f, const std::string& p) { f.FailClose(p, EIO); }, 0, "abcdefgh", 0, EIO},
  };
  for (bool in_memory : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (in_memory ? " in memory" : " on the host"));
      SimFiles files;
      if (in_memory) files.memory = std::make_shared<MemoryFileSystem>(memory);
      c.inject(files, dir + "/A.TXT");
      // Only the path named fails.
      EXPECT_EQ(Ask(files, dir + "/B.TXT"), Ask(host, dir + "/B.TXT"));
      std::unique_ptr<OpenFile> file;
      ASSERT_EQ(files.Open(dir + "/A.TXT", file), c.open_err);
      if (c.open_err != 0) {
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(files.OpenCount(), 0);
        continue;
      }
      EXPECT_EQ(files.OpenCount(), 1);
      std::string content;
      unsigned char buffer[3];
      std::size_t got = 0;
      int err;
      while ((err = file->Read(buffer, sizeof buffer, got)) == 0 && got > 0)
        content.append(reinterpret_cast<char*>(buffer), got);
      EXPECT_EQ(content, c.content);
      EXPECT_EQ(err, c.read_err);
      EXPECT_EQ(file->Close(), c.close_err);
      EXPECT_EQ(files.OpenCount(), 0);
    }
  }
}

TEST(SimFiles, AFileDroppedUnclosedStillCountsAsClosed) {
  SimFiles files;
  files.memory = std::make_shared<MemoryFileSystem>();
  files.memory->WriteFile("/A", "a");
  std::unique_ptr<OpenFile> file;
  ASSERT_EQ(files.Open("/A", file), 0);
  EXPECT_EQ(files.OpenCount(), 1);
  file.reset();
  EXPECT_EQ(files.OpenCount(), 0);
}

}  // namespace
