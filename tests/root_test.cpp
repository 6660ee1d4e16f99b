// Runs as root in a data directory that belongs to the game's user: the run
// takes that user's rights before it opens any data file, so that nothing
// the user plants in the directory reaches further than the user could.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "detached.h"
#include "harness.h"

namespace {

using harness::ChangesSince;
using harness::Data;
using harness::Entry;
using harness::kNobody;
using harness::kNogroup;
using harness::Listing;
using harness::Look;
using harness::RunOptions;
using harness::RunResult;
using harness::Snapshot;
using harness::TakeSnapshot;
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

// An owner that no account has.
constexpr uid_t kNoAccount = 4243;

// A file only root and the group `group` may read or write.
void PutRootOnly(const std::string& path, const std::string& bytes, gid_t group = 0) {
  harness::WriteFile(path, bytes);
  ASSERT_EQ(chown(path.c_str(), 0, group), 0);
  ASSERT_EQ(chmod(path.c_str(), 0660), 0);
}

// Run as root in the game's directory, the files a run makes there belong
// to the directory's owner and group, so that the game's user can still
// write them; the game's own user goes on where root left off.
TEST(Root, FilesMadeBelongToTheDirectoryOwner) {
  SKIP_UNLESS_ROOT();
  Data d;
  d.PutHost();
  harness::GiveAllToNobody(d.dir.path);

  RunResult first = d.Run();
  ASSERT_EQ(first.exitCode, 0) << first.screen.Dump() << first.err;
  ExpectOwner(d.File("vormast.dat"), kNobody, kNogroup);

  d.Current(3, 2);
  d.PutHost();
  RunResult news = d.Run();
  ASSERT_EQ(news.exitCode, 0) << news.screen.Dump() << news.err;
  for (const char* name : {"twgame.log", "twopeng.dat", "vormast.dat", "twdata.dat"})
    ExpectOwner(d.File(name), kNobody, kNogroup);

  d.Current(4, 1);
  d.PutHost();
  RunOptions options = d.Options();
  options.unprivileged = true;
  RunResult game = harness::Run(options);
  EXPECT_EQ(game.exitCode, 0) << game.screen.Dump() << game.err;
  EXPECT_EQ(d.Log(),
            harness::LogLine(3, "Planet 3") + harness::kCrLf + harness::LogLine(4, "Planet 4") + harness::kCrLf);
  EXPECT_EQ(harness::Slot(d.Baseline(), 4), 1);
  EXPECT_EQ(Listing(d.dir.path), (std::vector<std::string>{"twdata.dat", "twgame.log", "twopeng.dat", "vormast.dat",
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
    Data d;
    harness::SetName(d.host, 3, kAttack);
    d.Current(3, 2);
    d.Put();
    std::remove(d.File(c.link).c_str());
    ASSERT_EQ(symlink(c.target.c_str(), d.File(c.link).c_str()), 0);
    harness::GiveAllToNobody(d.dir.path);

    RunOptions options = d.Options();
    options.groups = {0, kRootsOtherGroup};
    RunResult r = harness::Run(options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.screen.Dump() << r.err;
    EXPECT_EQ(harness::ReadFile(vault.File("script")), kScript);
    EXPECT_EQ(harness::ReadFile(vault.File("host")), secretHost);
    EXPECT_EQ(Listing(closed.path), std::vector<std::string>{});
    for (const std::string& name : Listing(d.dir.path)) {
      struct stat status {};
      if (lstat(d.File(name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
      std::string bytes = harness::ReadFile(d.File(name));
      EXPECT_EQ(bytes.find("ROOT SECRET"), std::string::npos) << name;
      EXPECT_EQ(bytes.find("root-only script"), std::string::npos) << name;
      ExpectOwner(d.File(name), kNobody, kNogroup);
    }
    // The rise was not announced, so the next run announces it.
    EXPECT_EQ(harness::Slot(d.Baseline(), 3), 0);
  }
}

// A data directory that root owns and only root may write is used as root:
// its root-only files are read and written, and what the run makes stays
// root's. Root's group may write it too, and another group may read it.
TEST(Root, RootOwnedDirectoryRunsAsRoot) {
  SKIP_UNLESS_ROOT();
  const struct {
    const char* what;
    gid_t group;
    mode_t mode;
  } cases[] = {
      {"only root may write it", 0, 0755},
      {"root's group may write it", 0, 0775},
      {"another group may read it", kRootsOtherGroup, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    harness::PutOneRise(dir, 3, 2);
    for (const char* name : {"twdata.dat", "vormast.dat"}) ASSERT_EQ(chmod(dir.File(name).c_str(), 0600), 0);
    ASSERT_EQ(chown(dir.path.c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), c.mode), 0);
    RunResult r = harness::Run({dir.path});
    EXPECT_EQ(r.exitCode, 0) << r.screen.Dump() << r.err;
    EXPECT_EQ(harness::ReadFile(dir.File("twgame.log")), harness::LogLine(3, "Planet 3") + harness::kCrLf);
    ExpectOwner(dir.File("twgame.log"), 0, 0);
  }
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
    Data d;
    d.PutHost();
    harness::GiveAllToNobody(d.dir.path);
    std::string temporary = d.File("vormast.dat.tmp");
    if (c.directory) {
      ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);
      harness::GiveToNobody(temporary);
    } else {
      ASSERT_EQ(link(vault.File("secret").c_str(), temporary.c_str()), 0) << std::strerror(errno);
    }
    RunResult r = d.Run();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.screen.Dump() << r.err;
    EXPECT_EQ(harness::ReadFile(vault.File("secret")), kSecret);
    ExpectOwner(vault.File("secret"), 0, 0);
    if (c.directory) {
      harness::ExpectReportLine(r.out, 5);
      EXPECT_NE(r.err.find("cannot remove " + temporary), std::string::npos) << r.err;
      EXPECT_FALSE(harness::Exists(d.File("vormast.dat")));
      struct stat status {};
      EXPECT_TRUE(stat(temporary.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
    } else {
      EXPECT_EQ(d.Baseline(), harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
      ExpectOwner(d.File("vormast.dat"), kNobody, kNogroup);
      EXPECT_FALSE(harness::Exists(temporary));
    }
  }
}

// ---------------------------------------------------------------------------
// What a run could have touched in a directory.

// A data directory with a rise pending and news files with a line each.
void PutPendingNews(const std::string& dir, uid_t owner, gid_t group) {
  std::string host = harness::MakeHostFile();
  harness::SetLevel(host, 3, 2);
  harness::WriteFile(dir + "/twdata.dat", host);
  harness::WriteFile(dir + "/vormast.dat", harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
  harness::WriteFile(dir + "/twgame.log", "(#1) an earlier line" + harness::kCrLf);
  harness::WriteFile(dir + "/twopeng.dat", "an earlier line" + harness::kCrLf);
  for (const std::string& name : Listing(dir))
    ASSERT_EQ(lchown((dir + "/" + name).c_str(), owner, group), 0) << name;
}

// ---------------------------------------------------------------------------
// Directories root will not use.

// A data directory that root owns and others may write: they could plant
// links to root's files in it, or swap its files while root uses them. Run
// as root, the program refuses it before it touches anything, a lock file
// included, and says how to run it instead. So it does a directory whose
// owner has no account, when its group is root's.
TEST(Root, RefusesADirectoryOthersMayWrite) {
  SKIP_UNLESS_ROOT();
  struct group* games = getgrnam("games");
  const gid_t kNamedGroup = games ? games->gr_gid : kRootsOtherGroup;
  const std::string kNamedWords = games ? "group games" : "group 4242";
  const struct {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string why;
  } cases[] = {
      {"another group may write it, set-group-ID", 0, kRootsOtherGroup, 02775,
       "root owns it, and group 4242 may write it"},
      {"a named group may write it", 0, kNamedGroup, 0775, "root owns it, and " + kNamedWords + " may write it"},
      {"every user may write it, sticky", 0, 0, 01777, "root owns it, and every user may write it"},
      {"every user may write it, not its group", 0, kRootsOtherGroup, 0757,
       "root owns it, and every user may write it"},
      {"its owner has no account, its group is root's", kNoAccount, 0, 0755,
       "its owner, uid 4243, has no account, and its group is root's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(PutPendingNews(dir.path, c.owner, c.group));
    ASSERT_EQ(chown(dir.path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), c.mode), 0);
    Snapshot before = TakeSnapshot(dir.path);
    RunResult r = harness::Run({dir.path});
    EXPECT_EQ(r.exitCode, 5) << r.screen.Dump() << r.err;
    EXPECT_EQ(r.out, "Runtime error 005 at 0006:000D.\n");
    const std::string shown = dir.path + "/";
    EXPECT_EQ(r.err, "vormast: will not run as root in " + shown + ": " + c.why +
                         "; run the program as the game's user, or give the directory to that user (chown USER " +
                         shown + ")\n");
    EXPECT_EQ(ChangesSince(before, dir.path), "");
  }
}

// A directory of the game's user that only root can reach, inside a
// root-only directory: the run opened it as root, becomes its owner, and
// goes no further, since that user could not have reached it. The message
// names the user the run became.
TEST(Root, DirectoryItsOwnerCannotReachStops) {
  SKIP_UNLESS_ROOT();
  const struct {
    const char* what;
    uid_t owner;
    gid_t group;
    const char* user;
  } cases[] = {
      {"the game's user", kNobody, kNogroup, "user nobody (uid 65534)"},
      {"an owner with no account", kNoAccount, kRootsOtherGroup, "uid 4243"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir closed;
    ASSERT_EQ(chmod(closed.path.c_str(), 0700), 0);
    const std::string dir = closed.File("game");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(PutPendingNews(dir, c.owner, c.group));
    ASSERT_EQ(chown(dir.c_str(), c.owner, c.group), 0);
    Snapshot before = TakeSnapshot(dir);
    RunResult r = harness::Run({dir});
    EXPECT_EQ(r.exitCode, 5) << r.screen.Dump() << r.err;
    EXPECT_EQ(r.out, "Runtime error 005 at 0006:000E.\n");
    EXPECT_EQ(r.err, "vormast: cannot reach " + dir + "/: the run became its owner, " + c.user +
                         ", who may not: Permission denied\n");
    EXPECT_EQ(ChangesSince(before, dir), "");
  }
}

// ---------------------------------------------------------------------------
// The run stopped just after it took its user.

// Runs the program as root on `dataPath` (through `wrapper`, a command that
// runs the rest, when given), under strace, which stops it (SIGSTOP) at its
// first open of twdata.dat: just after the run read the data directory's
// owner and took its user. `whilePaused` gets the stopped program's process.
harness::DetachedResult RunStoppedAtTheHostFile(const std::string& dataPath,
                                                const std::function<void(pid_t)>& whilePaused,
                                                const std::vector<std::string>& wrapper = {}) {
  TempDir work;
  harness::Trace trace;
  trace.log = work.File("trace");
  trace.calls = "openat";
  trace.paths = {dataPath + "/twdata.dat"};
  trace.injections = {"openat:signal=SIGSTOP:when=1"};
  std::vector<std::string> command = wrapper;
  for (const std::string& arg : harness::TracedCommand(trace, {harness::ProgramPath(), dataPath}))
    command.push_back(arg);
  bool paused = false;
  harness::DetachedResult r = harness::RunPaused(
      command, harness::kTracedEnvironment, work.path, trace.log,
      [&](pid_t pid) {
        paused = true;
        whilePaused(pid);
      },
      30);
  EXPECT_TRUE(paused) << "the run was never stopped at twdata.dat: " << r.err;
  return r;
}

// The data path leads through a link that the game's user may change, in a
// directory of that user's. The run finds a directory that root owns and
// only root may write, and is stopped just after it read the owner; the
// user then swaps the link for one to a directory of planted links, to a
// root-only script, with news whose planet's name is a shell command. The
// run goes on, as root, in the directory it looked at: it announces that
// directory's news, and neither the script nor any planted file changes.
TEST(Root, DataPathSwappedAfterItsOwnerWasReadIsNotFollowed) {
  SKIP_UNLESS_ROOT();
  const std::string kScript = "#!/bin/sh\necho the root-only script\n";
  TempDir vault;
  PutRootOnly(vault.File("script"), kScript);
  ASSERT_EQ(chmod(vault.File("script").c_str(), 0700), 0);
  TempDir top;
  const std::string parent = top.File("p");
  const std::string checked = top.File("r");
  const std::string planted = top.File("a");
  ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
  harness::GiveToNobody(parent);

  ASSERT_EQ(mkdir(checked.c_str(), 0755), 0);
  std::string host = harness::MakeHostFile();
  harness::SetLevel(host, 3, 2);
  harness::WriteFile(checked + "/twdata.dat", host);
  harness::WriteFile(checked + "/vormast.dat", harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));

  ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
  std::string bait = harness::MakeHostFile();
  harness::SetName(bait, 5, "x; id > /tmp/pwned; #");
  harness::SetLevel(bait, 5, 4);
  harness::WriteFile(planted + "/twdata.dat", bait);
  harness::WriteFile(planted + "/vormast.dat", harness::MakeBaseline(std::vector<std::int16_t>(150, 0)));
  for (const char* name : {"twgame.log", "twopeng.dat"})
    ASSERT_EQ(symlink(vault.File("script").c_str(), (planted + "/" + name).c_str()), 0);
  for (const std::string& name : Listing(planted)) harness::GiveToNobody(planted + "/" + name);
  harness::GiveToNobody(planted);

  const std::string link = parent + "/data";
  ASSERT_EQ(symlink(checked.c_str(), link.c_str()), 0);
  harness::GiveToNobody(link);
  const Entry script = Look(vault.File("script"));
  const Snapshot plantedBefore = TakeSnapshot(planted);

  bool swapped = false;
  harness::DetachedResult r = RunStoppedAtTheHostFile(link, [&](pid_t) {
    const std::string next = parent + "/data.new";
    swapped = symlink(planted.c_str(), next.c_str()) == 0 && lchown(next.c_str(), kNobody, kNogroup) == 0 &&
              rename(next.c_str(), link.c_str()) == 0;
  });
  ASSERT_TRUE(swapped) << std::strerror(errno);
  EXPECT_TRUE(Look(vault.File("script")) == script)
      << "the root-only script changed: " << harness::Escaped(harness::Slurp(vault.File("script")));
  EXPECT_EQ(ChangesSince(plantedBefore, planted), "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(harness::Slurp(checked + "/twgame.log"), harness::LogLine(3, "Planet 3") + harness::kCrLf);
  EXPECT_EQ(harness::Slurp(checked + "/twopeng.dat"), harness::NewsText("Planet 3") + harness::kCrLf);
  EXPECT_EQ(harness::Slot(harness::ReadFile(checked + "/vormast.dat"), 3), 2);
}

// Who a process is: its real, effective, saved and file-system user and
// group, and its supplementary groups, as the system reports them.
struct Credentials {
  std::vector<long> uids;
  std::vector<long> gids;
  std::set<long> groups;
};

Credentials CredentialsOf(pid_t pid) {
  Credentials credentials;
  std::istringstream status(harness::Slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    std::vector<long> numbers;
    for (long number; fields >> number;) numbers.push_back(number);
    if (key == "Uid:") credentials.uids = numbers;
    if (key == "Gid:") credentials.gids = numbers;
    if (key == "Groups:") credentials.groups = std::set<long>(numbers.begin(), numbers.end());
  }
  return credentials;
}

std::string Words(const std::set<long>& groups) {
  std::string words;
  for (long group : groups) words += " " + std::to_string(group);
  return words;
}

// A directory and the user and groups a run as root in it must have.
struct AccountCase {
  std::string what;
  uid_t owner;
  gid_t group;
  mode_t mode;
  uid_t uid;
  gid_t gid;
  std::set<long> groups;
};

// Runs as root, with root's group and another group of root's besides, in
// a directory of `c.owner`'s that holds a planted link (twopeng.dat) to a
// file that root and root's group alone may write. Stopped just after the
// switch, the process has exactly the user and groups the case says, and
// none of root's; the file never changes, and the file the run made (the
// game log) is the user's and the run's group's.
void ExpectTheRunTakes(const AccountCase& c) {
  SCOPED_TRACE(c.what);
  const std::string kSecret = "root's own bytes\n";
  TempDir vault;
  PutRootOnly(vault.File("secret"), kSecret);
  Data d;
  d.Current(3, 2);
  d.Put();
  ASSERT_EQ(symlink(vault.File("secret").c_str(), d.File("twopeng.dat").c_str()), 0);
  for (const std::string& name : Listing(d.dir.path))
    ASSERT_EQ(lchown(d.File(name).c_str(), c.owner, c.group), 0) << name;
  ASSERT_EQ(chown(d.dir.path.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(chmod(d.dir.path.c_str(), c.mode), 0);
  const Entry secret = Look(vault.File("secret"));

  Credentials paused;
  harness::DetachedResult r = RunStoppedAtTheHostFile(
      d.dir.path, [&](pid_t pid) { paused = CredentialsOf(pid); },
      {"/usr/bin/setpriv", "--groups=0," + std::to_string(kRootsOtherGroup), "--"});
  const long uid = c.uid;
  const long gid = c.gid;
  EXPECT_EQ(paused.uids, std::vector<long>(4, uid));
  EXPECT_EQ(paused.gids, std::vector<long>(4, gid));
  EXPECT_EQ(Words(paused.groups), Words(c.groups));
  EXPECT_EQ(paused.groups.count(0), 0u) << "the run kept root's group";
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("cannot open " + d.File("twopeng.dat") + " for appending: Permission denied"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(Look(vault.File("secret")) == secret) << harness::Escaped(harness::Slurp(vault.File("secret")));
  ExpectOwner(d.File("twgame.log"), c.uid, c.gid);
}

// Run as root in a directory another user owns, the run becomes that
// user's account as a login would: the account's own groups, and its
// primary group as the process's group, unless the account also belongs to
// the directory's group. An owner with no account gets the directory's
// group alone. Root's groups are gone either way.
TEST(Root, RunTakesTheOwnersAccountAndGroups) {
  SKIP_UNLESS_ROOT();
  const AccountCase cases[] = {
      {"the game's user, the directory's group root's", kNobody, 0, 0775, kNobody, kNogroup, {kNogroup}},
      {"the game's user, a group it does not belong to", kNobody, kRootsOtherGroup, 0775, kNobody, kNogroup,
       {kNogroup}},
      {"an owner with no account: the directory's group alone", kNoAccount, kRootsOtherGroup, 0755, kNoAccount,
       kRootsOtherGroup, {kRootsOtherGroup}},
  };
  for (const AccountCase& c : cases) ExpectTheRunTakes(c);
}

// A directory whose group the owner's account belongs to besides its own:
// that group is the process's group, the account's groups its groups. It
// needs an account of the system's that belongs to another group; the test
// does not make one.
TEST(Root, DirectoryGroupTheOwnerBelongsToIsTheRunsGroup) {
  SKIP_UNLESS_ROOT();
  AccountCase member;
  bool found = false;
  setgrent();
  while (struct group* entry = getgrent()) {
    for (char** name = entry->gr_mem; !found && entry->gr_gid != 0 && *name; ++name) {
      struct passwd* account = getpwnam(*name);
      if (!account || account->pw_uid == 0 || account->pw_gid == entry->gr_gid) continue;
      member = {"user " + std::string(account->pw_name) + " in group " + entry->gr_name, account->pw_uid,
                entry->gr_gid, 0775, account->pw_uid, entry->gr_gid, {}};
      int count = 64;
      std::vector<gid_t> groups(static_cast<std::size_t>(count));
      if (getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count) < 0) continue;
      for (int i = 0; i < count; ++i) member.groups.insert(groups[static_cast<std::size_t>(i)]);
      found = true;
    }
    if (found) break;
  }
  endgrent();
  if (!found) GTEST_SKIP() << "no account of this system's belongs to a group besides its own";
  ExpectTheRunTakes(member);
}

}  // namespace
