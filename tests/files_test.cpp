// The file primitives at unit level: end-of-file mark removal, create without
// emptying, the presence test, the errno table, and the stops of the text and
// record writers (in death-test children, whose exit code and report line are
// checked).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "console/console.h"
#include "files/files-posix.h"
#include "files/files.h"
#include "files/windows-errors.h"
#include "harness.h"

namespace {

using harness::ReadFile;
using harness::TempDir;
using harness::WriteFile;

std::string Bytes(std::size_t count, char fill) { return std::string(count, fill); }

// `count` bytes of text with byte 26 at each of `marks`.
std::string WithMarks(std::size_t count, std::initializer_list<std::size_t> marks) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>('a' + i % 26);
  for (std::size_t mark : marks) bytes[mark] = 26;
  return bytes;
}

// The data directory of the primitives below: every name is a file's own
// name in it.
void UseDirectory(const std::string& path) {
  DataPath = path + "/";
  ASSERT_EQ(OpenDataDirectory().presence, Presence::kPresent) << path;
}

// A text file of the data directory; `name` is kept for the life of the
// test program, as a data file's name is for the run.
TextFile Text(const std::string& name) {
  static std::vector<std::string> names;
  names.push_back(name);
  TextFile file{};
  file.fileName = names.back();
  file.code = kOpengFile;
  return file;
}

// The line with its line end, flushed, and the file closed.
void PutLine(TextFile& file, std::string_view line) {
  AppendText(file, std::string(line) + "\r\n");
  FlushTextFile(file);
  CloseTextFile(file);
}

void AppendLine(const std::string& name, std::string_view line) {
  TextFile file = Text(name);
  OpenTextForAppend(file);
  PutLine(file, line);
}

TEST(TextAppend, EndOfFileMark) {
  const std::string longLine = Bytes(300, 'L');
  const struct {
    const char* what;
    std::string before;
    std::string line;
    std::string kept;  // what remains of `before`
  } cases[] = {
      {"last byte 26", Bytes(200, 'x') + '\x1a', "news", Bytes(200, 'x')},
      {"26 at 150 and 250 of 300", WithMarks(300, {150, 250}), "news",
       WithMarks(300, {150, 250}).substr(0, 250)},
      {"26 before the last 128 bytes", WithMarks(300, {171}), "news", WithMarks(300, {171})},
      {"26 first of the last 128 bytes", WithMarks(300, {172}), "news",
       WithMarks(300, {172}).substr(0, 172)},
      {"short file", WithMarks(40, {10, 30}), "news", WithMarks(40, {10, 30}).substr(0, 10)},
      {"empty file", "", "news", ""},
      {"no mark", "line one\r\nline two\r\n", "news", "line one\r\nline two\r\n"},
      {"line longer than the mark's window", "old\r\n\x1a", longLine, "old\r\n"},
      {"empty line", "old\r\n", "", "old\r\n"},
  };
  TempDir dir;
  UseDirectory(dir.path);
  for (const auto& c : cases) {
    WriteFile(dir.File("text"), c.before);
    AppendLine("text", c.line);
    EXPECT_EQ(ReadFile(dir.File("text")), c.kept + c.line + "\r\n") << c.what;
    // The tests' own rule, by which the sweeps and the generated data
    // predict the program's files.
    EXPECT_EQ(harness::LessMark(c.before), c.kept) << c.what;
  }
}

TEST(TextCreate, MakesOrAppendsNeverEmpties) {
  TempDir dir;
  UseDirectory(dir.path);
  TextFile file = Text("new");
  CreateTextFile(file);
  EXPECT_TRUE(file.made);
  EXPECT_FALSE(file.madeThroughLink);
  PutLine(file, "first");
  EXPECT_EQ(ReadFile(dir.File("new")), "first\r\n");

  file = Text("new");
  CreateTextFile(file);
  EXPECT_FALSE(file.made || file.madeThroughLink);
  PutLine(file, "second");
  EXPECT_EQ(ReadFile(dir.File("new")), "first\r\nsecond\r\n");

  // A link that leads nowhere yet makes its target, whose name is new in
  // the directory the link leads to.
  TempDir other;
  ASSERT_EQ(symlink(other.File("made").c_str(), dir.File("linked").c_str()), 0);
  file = Text("linked");
  CreateTextFile(file);
  EXPECT_TRUE(file.madeThroughLink);
  EXPECT_FALSE(file.made);
  PutLine(file, "third");
  EXPECT_EQ(ReadFile(other.File("made")), "third\r\n");
}

// The presence rule's answer, and the error number of an unusable file, in
// a child that runs as user "nobody" when the tests run as root, since root
// ignores file modes.
int ProbedAsUser(const std::string& name) {
  auto answer = [name] {
    FileState state = ProbeFile(name);
    return state.presence == Presence::kPresent ? 0 : state.presence == Presence::kAbsent ? 1 : 10 + state.number;
  };
  if (geteuid() != 0) return answer();
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(answer());
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "cannot become nobody";
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Present, absent, or unusable with its error number: one answer for every
// data file.
TEST(Presence, PresentAbsentOrUnusableWithItsNumber) {
  TempDir dir;
  WriteFile(dir.File("writable"), "x");
  chmod(dir.File("writable").c_str(), 0666);
  WriteFile(dir.File("read-only"), "x");
  chmod(dir.File("read-only").c_str(), 0444);
  ASSERT_EQ(mkdir(dir.File("directory").c_str(), 0777), 0);
  ASSERT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", dir.File("loop").c_str()), 0);
  const int kPresent = 0, kAbsent = 1;
  auto unusable = [](int number) { return 10 + number; };
  const struct {
    std::string name;
    int expected;
  } cases[] = {
      {"", kAbsent},
      {"missing", kAbsent},
      {"dangling", kAbsent},
      {"writable", kPresent},
      {"read-only", unusable(5)},
      {"directory", unusable(5)},
      {"loop", unusable(3)},
      {"writable/below", unusable(3)},
  };
  UseDirectory(dir.path);
  for (const auto& c : cases) EXPECT_EQ(ProbedAsUser(c.name), c.expected) << c.name;
}

TEST(PosixErrorNumber, DocumentedNumbers) {
  const struct {
    int error;
    Operation operation;
    bool directoryGone;
    int expected;
  } cases[] = {
      {ENOENT, kOpen, false, 2},    {ENOENT, kOpen, true, 3},    {ENOENT, kCreate, true, 3},
      {ENOTDIR, kOpen, false, 3},   {ENAMETOOLONG, kCreate, false, 3},
      {ELOOP, kOpen, false, 3},     {EMFILE, kOpen, false, 4},   {ENFILE, kCreate, false, 4},
      {EACCES, kOpen, false, 5},    {EPERM, kCreate, false, 5},  {EISDIR, kOpen, false, 5},
      {ETXTBSY, kOpen, false, 32},  {EBUSY, kWrite, false, 32},  {ENOSPC, kWrite, false, 101},
      {ENOSPC, kClose, false, 101}, {EDQUOT, kWrite, false, 101}, {EFBIG, kWrite, false, 101},
      {EROFS, kOpen, false, 150},   {EROFS, kCreate, false, 150}, {EIO, kWrite, false, 160},
      {EIO, kRead, false, 161},     {EIO, kClose, false, 162},   {EIO, kOpen, false, 162},
      {EIO, kFlushToDisk, false, 162}, {EINVAL, kWrite, false, 162},
      {EAGAIN, kRead, false, 162},  {EXDEV, kRename, false, 162}, {ENOMEM, kOpen, false, 162},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PosixErrorNumber(c.error, c.operation, c.directoryGone), c.expected)
        << "errno " << c.error << " operation " << c.operation << " directory gone "
        << c.directoryGone;
}

// The Windows backend's table: the system's error codes as exit codes.
TEST(WindowsErrorNumber, DocumentedNumbers) {
  const struct {
    unsigned long error;
    int expected;
  } cases[] = {
      // Write-protected (19) to general failure (31): 150 plus the device
      // error codes 0 to 12.
      {19, 150}, {20, 151}, {21, 152}, {25, 156}, {30, 161}, {31, 162},
      // Disk full, either way the system says it.
      {112, 101}, {39, 101},
      // Unchanged: those an exit code can carry, next to the ranges above.
      {2, 2}, {3, 3}, {4, 4}, {5, 5}, {18, 18}, {32, 32}, {33, 33}, {38, 38}, {40, 40},
      {111, 111}, {113, 113}, {254, 254},
      // Neither 0, which would say all went well, nor more than a byte
      // holds, nor the program's own exit codes of a message and a break.
      {0, 162}, {256, 162}, {1224, 162}, {0xFFFFFFFFul, 162}, {1, 162}, {255, 162},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowsErrorNumber(c.error), c.expected) << "Windows error " << c.error;
}

// A death-test child that hangs is ended by this alarm rather than by the
// test's timeout, which would take the whole test program with it.
constexpr unsigned kChildSeconds = 20;

// In a death-test child: an alarm, and standard output to `path`, so that
// the parent can read the report line afterwards.
void StandardOutputTo(const std::string& path) {
  alarm(kChildSeconds);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(99);
}

TEST(TextWriterDeathTest, DeviceFullStopsWith101) {
  TempDir dir;
  std::string out = dir.File("stdout");
  EXPECT_EXIT(
      {
        StandardOutputTo(out);
        UseDirectory("/dev");
        AppendLine("full", "news");
      },
      testing::ExitedWithCode(101), "cannot write /dev/full: ");
  EXPECT_EQ(ReadFile(out), "Runtime error 101 at 0004:0004." + harness::kReportLineEnd);
}

TEST(TextWriterDeathTest, FileSizeLimitCutsBackTheLine) {
  // The limit holds for every file the child writes, its captured standard
  // output and error too: the file is made longer than those.
  const std::string old = Bytes(300, 'o') + "\r\n";
  const struct {
    const char* what;
    std::string before;
    std::string kept;
  } cases[] = {
      {"no mark", old, old},
      {"mark removed", old + '\x1a', old},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string name = dir.File("twopeng.dat");
    std::string out = dir.File("stdout");
    WriteFile(name, c.before);
    UseDirectory(dir.path);
    EXPECT_EXIT(
        {
          StandardOutputTo(out);
          // The limit must fail the write, not kill the process.
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit limit;
          limit.rlim_cur = limit.rlim_max = c.before.size() + 4;
          if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(98);
          // As a rise does: the stop undoes the unfinished line.
          static TextFile file;
          file = Text("twopeng.dat");
          SetStopCleanup([] {
            CutBackText(file, file.start);
            return std::string();
          });
          OpenTextForAppend(file);
          PutLine(file, "a news line longer than the limit");
        },
        testing::ExitedWithCode(101), "cannot write .*twopeng.dat: ")
        << c.what;
    EXPECT_EQ(ReadFile(name), c.kept) << c.what;
    EXPECT_EQ(ReadFile(out), "Runtime error 101 at 0004:0004." + harness::kReportLineEnd) << c.what;
  }
}

RecordFile Records(std::string_view name) {
  RecordFile file{};
  file.fileName = name;
  file.code = kBaselineFile;
  file.recordSize = 2;
  return file;
}

// One read of several records counts only the whole ones; the short file
// is the caller's to report.
TEST(RecordFile, ReadRecordsCountsTheWholeRecords) {
  TempDir dir;
  WriteFile(dir.File("vormast.dat"), "aabbc");  // two records and a byte
  UseDirectory(dir.path);
  RecordFile file = Records("vormast.dat");
  OpenRecordFile(file);
  unsigned char records[6] = {};
  EXPECT_EQ(ReadRecords(file, 0, 3, records), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(records), 4), "aabb");
  EXPECT_EQ(ReadRecords(file, 1, 3, records), 1u);
  EXPECT_EQ(ReadRecords(file, 3, 1, records), 0u);
  CloseRecordFile(file);
}

// A missing file is 2; a missing file of a data directory that is gone
// (removed while the run holds it open) is a path not found, 3.
TEST(RecordFileDeathTest, MissingFileOrDirectory) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("data").c_str(), 0755), 0);
  const struct {
    bool gone;
    int expected;
  } cases[] = {
      {false, 2},
      {true, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          StandardOutputTo(dir.File("stdout"));
          UseDirectory(dir.File("data"));
          if (c.gone && rmdir(dir.File("data").c_str()) != 0) _exit(97);
          RecordFile file = Records("missing");
          OpenRecordFile(file);
        },
        testing::ExitedWithCode(c.expected), "cannot open ")
        << (c.gone ? "directory gone" : "file missing");
  }
}

// The temporary file is made new whatever holds its name: an earlier file,
// a symbolic or a hard link is removed first, never written through.
TEST(RecordFile, TemporaryFileIsMadeNewWhateverHoldsItsName) {
  const char* const kInTheWay[] = {"nothing", "file", "symbolic link", "hard link"};
  for (std::string inTheWay : kInTheWay) {
    TempDir dir;
    UseDirectory(dir.path);
    std::string name = dir.File("vormast.dat.tmp");
    std::string other = dir.File("other");
    WriteFile(other, Bytes(20, 'z'));
    if (inTheWay == "file") WriteFile(name, Bytes(20, 'z'));
    if (inTheWay == "symbolic link") {
      ASSERT_EQ(symlink(other.c_str(), name.c_str()), 0);
    }
    if (inTheWay == "hard link") {
      ASSERT_EQ(link(other.c_str(), name.c_str()), 0);
    }
    RecordFile file = Records("vormast.dat.tmp");
    CreateTemporaryRecordFile(file);
    const unsigned char record[2] = {0x34, 0x12};
    WriteRecords(file, 1, 1, record);
    CloseRecordFile(file);
    RemoveTemporaryFile();  // the stop's cleanup: gone again
    EXPECT_FALSE(harness::Exists(name)) << inTheWay;
    EXPECT_EQ(ReadFile(other), Bytes(20, 'z')) << inTheWay;
  }
}

TEST(RecordFileDeathTest, DirectoryAsTheTemporaryFileStopsWith5) {
  TempDir dir;
  std::string name = dir.File("vormast.dat.tmp");
  ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        StandardOutputTo(dir.File("stdout"));
        UseDirectory(dir.path);
        RecordFile file = Records("vormast.dat.tmp");
        CreateTemporaryRecordFile(file);
      },
      testing::ExitedWithCode(5), "cannot remove .*vormast.dat.tmp: Is a directory");
  EXPECT_EQ(ReadFile(dir.File("stdout")), "Runtime error 005 at 0002:000B." + harness::kReportLineEnd);
}

}  // namespace
