// Runs as root in a data directory that belongs to the game's user: the run
// takes that user's rights before it opens any data file, so that nothing
// the user plants in the directory reaches further than the user could.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::kNobody;
using harness::kNogroup;
using harness::Listing;
using harness::RunOptions;
using harness::RunResult;
using harness::TempDir;

#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "runs the program as root, which only root can"

struct Owner {
  uid_t uid;
  gid_t gid;
};

Owner OwnerOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path << ": " << std::strerror(errno);
  return {status.st_uid, status.st_gid};
}

void ExpectOwner(const std::string& path, uid_t uid, gid_t gid) {
  Owner owner = OwnerOf(path);
  EXPECT_EQ(owner.uid, uid) << path;
  EXPECT_EQ(owner.gid, gid) << path;
}

// A group that root's runs of the program are given besides their own, as
// a sysop's root may have some: a run that kept it would reach its files.
constexpr gid_t kRootsOtherGroup = 4242;

// A file only root and the group `group` may read or write.
void PutRootOnly(const std::string& path, const std::string& bytes, gid_t group = 0) {
  harness::WriteFile(path, bytes);
  ASSERT_EQ(chown(path.c_str(), 0, group), 0);
  ASSERT_EQ(chmod(path.c_str(), 0660), 0);
}

// Every file in the data directory, and the directory itself, handed to
// the game's user ("nobody").
void GiveAllToNobody(const TempDir& dir) {
  for (const std::string& name : Listing(dir.path)) harness::GiveToNobody(dir.File(name));
  harness::GiveToNobody(dir.path);
}

// Run as root in the game's directory, the files a run makes there belong
// to the directory's owner and group, so that the game's user can still
// write them; the game's own user goes on where root left off.
TEST(Root, FilesMadeBelongToTheDirectoryOwner) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  std::string host = harness::MakeHostFile();
  harness::WriteFile(dir.File("twdata.dat"), host);
  GiveAllToNobody(dir);

  RunResult first = harness::Run({dir.path});
  ASSERT_EQ(first.exitCode, 0) << first.screen.Dump() << first.err;
  ExpectOwner(dir.File("vormast.dat"), kNobody, kNogroup);

  harness::SetLevel(host, 3, 2);
  harness::WriteFile(dir.File("twdata.dat"), host);
  RunResult news = harness::Run({dir.path});
  ASSERT_EQ(news.exitCode, 0) << news.screen.Dump() << news.err;
  for (const char* name : {"twgame.log", "twopeng.dat", "vormast.dat", "twdata.dat"})
    ExpectOwner(dir.File(name), kNobody, kNogroup);

  harness::SetLevel(host, 4, 1);
  harness::WriteFile(dir.File("twdata.dat"), host);
  RunOptions options;
  options.args = {dir.path};
  options.unprivileged = true;
  RunResult game = harness::Run(options);
  EXPECT_EQ(game.exitCode, 0) << game.screen.Dump() << game.err;
  EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")),
            harness::LogLine(3, "Planet 3") + harness::kCrLf + harness::LogLine(4, "Planet 4") + harness::kCrLf);
  EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 4), 1);
  EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"twdata.dat", "twgame.log", "twopeng.dat", "vormast.dat",
                                                         "vormast.jnl", "vormast.lck"}));
}

// Links the game's user planted, to files and a directory that only root
// may use: each is reached with the user's rights, so it is refused; the
// root-only files never change and their bytes appear nowhere in the data
// directory. A run that kept root's user, its group (the script, of group
// root) or its supplementary groups (the host file, of a group the run was
// given) would reach one of them.
TEST(Root, PlantedLinksReachOnlyWhatTheGameUserMay) {
  SKIP_UNLESS_ROOT();
  const std::string kScript = "#!/bin/sh\necho the root-only script\n";
  const std::string kAttack = "x; id > /tmp/pwned; #";
  TempDir vault;  // root's, searchable, its files root-only
  TempDir closed;  // root's, mode 0700
  ASSERT_EQ(chmod(closed.path.c_str(), 0700), 0);
  std::string secretHost = harness::MakeHostFile();
  for (int n = 1; n <= 150; ++n) {
    harness::SetName(secretHost, n, "ROOT SECRET " + std::to_string(n));
    harness::SetLevel(secretHost, n, 1);
  }

  const struct {
    const char* what;
    const char* link;    // the data file that is a link
    std::string target;  // where it leads
    int exitCode;
  } cases[] = {
      {"twopeng.dat to a root-only script", "twopeng.dat", vault.File("script"), 5},
      {"dangling twgame.log into a root-only directory", "twgame.log", closed.File("made"), 5},
      {"twdata.dat to a root-only file full of news", "twdata.dat", vault.File("host"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PutRootOnly(vault.File("script"), kScript);
    PutRootOnly(vault.File("host"), secretHost, kRootsOtherGroup);
    TempDir dir;
    std::string host = harness::MakeHostFile();
    harness::SetName(host, 3, kAttack);
    harness::SetLevel(host, 3, 2);
    harness::WriteFile(dir.File("twdata.dat"), host);
    harness::WriteFile(dir.File("vormast.dat"), harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
    std::remove(dir.File(c.link).c_str());
    ASSERT_EQ(symlink(c.target.c_str(), dir.File(c.link).c_str()), 0);
    GiveAllToNobody(dir);

    RunOptions options;
    options.args = {dir.path};
    options.groups = {0, kRootsOtherGroup};
    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.screen.Dump() << r.err;
    EXPECT_EQ(harness::ReadFile(vault.File("script")), kScript);
    EXPECT_EQ(harness::ReadFile(vault.File("host")), secretHost);
    EXPECT_EQ(Listing(closed.path), std::vector<std::string>{});
    for (const std::string& name : Listing(dir.path)) {
      struct stat status {};
      if (lstat(dir.File(name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
      std::string bytes = harness::ReadFile(dir.File(name));
      EXPECT_EQ(bytes.find("ROOT SECRET"), std::string::npos) << name;
      EXPECT_EQ(bytes.find("root-only script"), std::string::npos) << name;
      ExpectOwner(dir.File(name), kNobody, kNogroup);
    }
    // The rise was not announced, so the next run announces it.
    EXPECT_EQ(harness::Slot(harness::ReadFile(dir.File("vormast.dat")), 3), 0);
  }
}

// A data directory that root owns is used as root: its root-only files are
// read and written, and what the run makes stays root's.
TEST(Root, RootOwnedDirectoryRunsAsRoot) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  harness::PutOneRise(dir, 3, 2);
  for (const char* name : {"twdata.dat", "vormast.dat"}) ASSERT_EQ(chmod(dir.File(name).c_str(), 0600), 0);
  RunResult r = harness::Run({dir.path});
  EXPECT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
  EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), harness::LogLine(3, "Planet 3") + harness::kCrLf);
  ExpectOwner(dir.File("twgame.log"), 0, 0);
}

// Whatever the game's user left under the temporary file's name is never
// written through: a hard link to a root-only file is removed and the file
// made anew; a directory of that name stops the first run with 5 and is
// left as it is, and no baseline is made.
TEST(Root, TemporaryFileInTheWay) {
  SKIP_UNLESS_ROOT();
  TempDir vault;
  const std::string kSecret = "root's own bytes\n";
  PutRootOnly(vault.File("secret"), kSecret);
  ASSERT_EQ(chmod(vault.File("secret").c_str(), 0600), 0);

  const struct {
    const char* what;
    bool directory;
    int exitCode;
  } cases[] = {
      {"a hard link to a root-only file", false, 0},
      {"a directory", true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    harness::WriteFile(dir.File("twdata.dat"), harness::MakeHostFile());
    GiveAllToNobody(dir);
    std::string temporary = dir.File("vormast.dat.tmp");
    if (c.directory) {
      ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);
      harness::GiveToNobody(temporary);
    } else {
      ASSERT_EQ(link(vault.File("secret").c_str(), temporary.c_str()), 0) << std::strerror(errno);
    }
    RunResult r = harness::Run({dir.path});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.screen.Dump() << r.err;
    EXPECT_EQ(harness::ReadFile(vault.File("secret")), kSecret);
    ExpectOwner(vault.File("secret"), 0, 0);
    if (c.directory) {
      harness::ExpectReportLine(r.out, 5);
      EXPECT_NE(r.err.find("cannot remove " + temporary), std::string::npos) << r.err;
      EXPECT_FALSE(harness::Exists(dir.File("vormast.dat")));
      struct stat status {};
      EXPECT_TRUE(stat(temporary.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
    } else {
      EXPECT_EQ(harness::ReadFile(dir.File("vormast.dat")), harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
      ExpectOwner(dir.File("vormast.dat"), kNobody, kNogroup);
      EXPECT_FALSE(harness::Exists(temporary));
    }
  }
}

}  // namespace
