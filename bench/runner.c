/* Runs commands in turn (A B C A B C ...) and reports, for each, the median
 * wall time over the rounds and the largest peak memory, then each command's
 * time against the first one's. Taking turns keeps the ratio steady on a
 * machine whose speed drifts.
 *
 *   runner ROUNDS [--raw FILE] [--rotate] [--ratio NAME NAME]... COMMAND [; COMMAND ...]
 *   COMMAND:  NAME [--fresh TEMPLATE WORK] PROGRAM ARGS...
 *   runner --watch [--seconds S] [--memory KIB] PROGRAM ARGS...
 *
 * Each command runs in a session of its own (setsid: no controlling
 * terminal) with standard input, output and error on /dev/null, and must exit
 * with 0. With --fresh, every regular file of WORK is removed and those of
 * TEMPLATE are copied in before each run, outside the timed span. The time is
 * taken from just before the spawn to the end of the wait, so it holds the
 * spawn and the loading of the program. Peak memory is taken apart from the
 * timed runs: the child's ru_maxrss from wait4 holds the runner's own
 * resident set too (exec records the old address space's peak, and a vfork
 * child's is the runner's), so a few more runs are stopped at their exit
 * under ptrace and VmHWM is read from /proc/PID/status: the peak of the
 * program's own address space.
 *
 * The order within a round: with two commands always the order given; with
 * more, shuffled in every round (a fixed seed), or with --rotate turned by
 * one place each round (round r starts with command r modulo the count), so
 * that each command runs as often in each place. --ratio A B adds the median
 * of the round ratios of A to B, for commands other than the first.
 * --raw writes every time: one line NAME, ROUND, SECONDS per run.
 *
 * --watch runs one program (setsid, with the runner's streams) and
 * prints one line: how it ended ("exit N", "signal N", or "killed at the
 * time limit" / "killed at the memory limit"), the seconds it took, its
 * peak resident set (VmHWM) and its resident set when it ended or was
 * killed, in KiB: "ENDING; SECONDS s; peak KIB KiB; resident KIB KiB". The
 * limits, S seconds and KIB of resident memory, end it with SIGKILL. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxCommands = 16 };

struct Command {
  const char* name;
  const char* template;
  const char* work;
  char** argv;
  double* seconds;
  long peakKib;
};

static void Die(const char* what) {
  perror(what);
  exit(2);
}

static void CopyFile(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) Die(from);
  struct stat status;
  if (fstat(in, &status) != 0) Die(from);
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, status.st_mode & 07777);
  if (out < 0) Die(to);
  char buffer[64 * 1024];
  ssize_t got;
  while ((got = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, (size_t)got) != got) Die(to);
  if (got < 0) Die(from);
  close(in);
  if (close(out) != 0) Die(to);
}

static void Refresh(const struct Command* command) {
  char path[4096], source[4096];
  DIR* dir = opendir(command->work);
  if (!dir) Die(command->work);
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_type != DT_REG) continue;
    snprintf(path, sizeof path, "%s/%s", command->work, entry->d_name);
    if (unlink(path) != 0) Die(path);
  }
  closedir(dir);
  dir = opendir(command->template);
  if (!dir) Die(command->template);
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_type != DT_REG) continue;
    snprintf(source, sizeof source, "%s/%s", command->template, entry->d_name);
    snprintf(path, sizeof path, "%s/%s", command->work, entry->d_name);
    CopyFile(source, path);
  }
  closedir(dir);
}

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void EndedWell(const struct Command* command, int status) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "runner: %s (%s) ended with status %d\n", command->name, command->argv[0], status);
    exit(2);
  }
}

static void RunOnce(struct Command* command, int round) {
  if (command->template) Refresh(command);
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  double start = Now();
  pid_t child;
  int error = posix_spawn(&child, command->argv[0], &actions, &attributes, command->argv, environ);
  if (error != 0) {
    errno = error;
    Die(command->argv[0]);
  }
  int status;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) Die("waitpid");
  double end = Now();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  EndedWell(command, status);
  command->seconds[round] = end - start;
}

/* How a watched run went: its wait status, or the limit that ended it; its
 * time; its peak and last resident set (KiB, -1 when never read). */
struct Watched {
  int status;
  const char* killedAt;
  double seconds;
  long peakKib;
  long residentKib;
};

static void ReadMemory(pid_t child, struct Watched* watched) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)child);
  FILE* file = fopen(path, "r");
  if (!file) return;  /* ended meanwhile */
  while (fgets(line, sizeof line, file)) {
    if (strncmp(line, "VmHWM:", 6) == 0) watched->peakKib = strtol(line + 6, NULL, 10);
    if (strncmp(line, "VmRSS:", 6) == 0) watched->residentKib = strtol(line + 6, NULL, 10);
  }
  fclose(file);
}

/* One run under ptrace, stopped at its exit to read its peak resident set.
 * With `quiet` its streams are on /dev/null, else the runner's. A limit of
 * seconds or of resident KiB (0: none) kills it with SIGKILL, the memory
 * read just before. */
static struct Watched WatchOneRun(char** argv, int quiet, double secondsLimit, long memoryLimit) {
  struct Watched watched = {0, NULL, 0, -1, -1};
  double start = Now();
  pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    if (setsid() < 0) _exit(126);
    if (quiet) {
      int null = open("/dev/null", O_RDWR);
      if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    }
    if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) _exit(126);
    execv(argv[0], argv);
    _exit(127);
  }
  int status;
  if (waitpid(child, &status, 0) < 0) Die("waitpid");
  if (!WIFSTOPPED(status)) {  /* did not reach the program */
    watched.status = status;
    return watched;
  }
  if (ptrace(PTRACE_SETOPTIONS, child, NULL, (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)) != 0)
    Die("ptrace");
  int limited = secondsLimit > 0 || memoryLimit > 0;
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_CONT, child, NULL, (void*)(long)deliver) != 0 && errno != ESRCH) Die("ptrace");
    deliver = 0;
    pid_t got;
    while ((got = waitpid(child, &status, limited ? WNOHANG : 0)) == 0) {
      ReadMemory(child, &watched);
      const char* limit = NULL;
      if (secondsLimit > 0 && Now() - start >= secondsLimit) limit = "time";
      if (memoryLimit > 0 && watched.residentKib >= memoryLimit) limit = "memory";
      if (limit && !watched.killedAt) {
        watched.killedAt = limit;
        kill(child, SIGKILL);
      }
      struct timespec pause = {0, 2 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      Die("waitpid");
    }
    if (!WIFSTOPPED(status)) break;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
      ReadMemory(child, &watched);
    else if (WSTOPSIG(status) != SIGTRAP)
      deliver = WSTOPSIG(status);
  }
  watched.seconds = Now() - start;
  watched.status = status;
  return watched;
}

/* One untimed run of a command, for its peak resident set. */
static long PeakOfOneRun(const struct Command* command) {
  if (command->template) Refresh(command);
  struct Watched watched = WatchOneRun(command->argv, 1, 0, 0);
  EndedWell(command, watched.status);
  return watched.peakKib;
}

static int Watch(int argc, char** argv) {
  double seconds = 0;
  long memory = 0;
  int at = 2;
  for (; at + 1 < argc; at += 2) {
    if (strcmp(argv[at], "--seconds") == 0)
      seconds = atof(argv[at + 1]);
    else if (strcmp(argv[at], "--memory") == 0)
      memory = atol(argv[at + 1]);
    else
      break;
  }
  if (at >= argc) {
    fprintf(stderr, "usage: runner --watch [--seconds S] [--memory KIB] PROGRAM ARGS...\n");
    return 2;
  }
  struct Watched watched = WatchOneRun(&argv[at], 0, seconds, memory);
  if (watched.killedAt)
    printf("killed at the %s limit", watched.killedAt);
  else if (WIFEXITED(watched.status))
    printf("exit %d", WEXITSTATUS(watched.status));
  else
    printf("signal %d", WIFSIGNALED(watched.status) ? WTERMSIG(watched.status) : -1);
  printf("; %.3f s; peak %ld KiB; resident %ld KiB\n", watched.seconds, watched.peakKib, watched.residentKib);
  return 0;
}

static int CompareDoubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double MedianOf(double* values, int count) {
  double* sorted = malloc(sizeof *sorted * (size_t)count);
  memcpy(sorted, values, sizeof *sorted * (size_t)count);
  qsort(sorted, (size_t)count, sizeof *sorted, CompareDoubles);
  double median = count % 2 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
  free(sorted);
  return median;
}

static double Quantile(double* values, int count, double q) {
  double* sorted = malloc(sizeof *sorted * (size_t)count);
  memcpy(sorted, values, sizeof *sorted * (size_t)count);
  qsort(sorted, (size_t)count, sizeof *sorted, CompareDoubles);
  double at = sorted[(int)(q * (count - 1) + 0.5)];
  free(sorted);
  return at;
}

static struct Command* Named(struct Command* commands, int count, const char* name) {
  for (int c = 0; c < count; ++c)
    if (strcmp(commands[c].name, name) == 0) return &commands[c];
  return NULL;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--watch") == 0) return Watch(argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: runner ROUNDS [--raw FILE] [--rotate] [--ratio NAME NAME]... "
                    "NAME [--fresh TEMPLATE WORK] PROGRAM ARGS... [; ...]\n");
    return 2;
  }
  int rounds = atoi(argv[1]);
  if (rounds < 1) rounds = 1;
  int at = 2;
  const char* rawFile = NULL;
  int rotate = 0;
  const char* pairs[kMaxCommands][2];
  int pairCount = 0;
  for (;;) {
    if (at + 1 < argc && strcmp(argv[at], "--raw") == 0) {
      rawFile = argv[at + 1];
      at += 2;
    } else if (at < argc && strcmp(argv[at], "--rotate") == 0) {
      rotate = 1;
      at += 1;
    } else if (at + 2 < argc && strcmp(argv[at], "--ratio") == 0 && pairCount < kMaxCommands) {
      pairs[pairCount][0] = argv[at + 1];
      pairs[pairCount][1] = argv[at + 2];
      ++pairCount;
      at += 3;
    } else {
      break;
    }
  }
  struct Command commands[kMaxCommands];
  int count = 0;
  while (at < argc) {
    if (count == kMaxCommands) {
      fprintf(stderr, "runner: at most %d commands\n", kMaxCommands);
      return 2;
    }
    struct Command* command = &commands[count++];
    memset(command, 0, sizeof *command);
    command->name = argv[at++];
    if (at + 2 < argc && strcmp(argv[at], "--fresh") == 0) {
      command->template = argv[at + 1];
      command->work = argv[at + 2];
      at += 3;
    }
    command->argv = &argv[at];
    while (at < argc && strcmp(argv[at], ";") != 0) ++at;
    if (at < argc) argv[at++] = NULL;  /* ends this command's argv */
    if (command->argv[0] == NULL) {
      fprintf(stderr, "runner: command %s has no program\n", command->name);
      return 2;
    }
    command->seconds = calloc((size_t)rounds, sizeof(double));
  }

  for (int p = 0; p < pairCount; ++p)
    if (!Named(commands, count, pairs[p][0]) || !Named(commands, count, pairs[p][1])) {
      fprintf(stderr, "runner: --ratio %s %s: no command of that name\n", pairs[p][0], pairs[p][1]);
      return 2;
    }

  /* One untimed round first: page cache and dynamic loader cache warm. */
  for (int c = 0; c < count; ++c) RunOnce(&commands[c], 0);
  /* The order of each round: see the comment at the top. */
  int order[kMaxCommands];
  for (int c = 0; c < count; ++c) order[c] = c;
  srand(1);
  for (int round = 0; round < rounds; ++round) {
    if (rotate) {
      for (int c = 0; c < count; ++c) order[c] = (c + round) % count;
    } else {
      for (int c = count - 1; c > 0 && count > 2; --c) {
        int other = rand() % (c + 1), kept = order[c];
        order[c] = order[other];
        order[other] = kept;
      }
    }
    for (int c = 0; c < count; ++c) RunOnce(&commands[order[c]], round);
  }
  for (int c = 0; c < count; ++c)
    for (int run = 0; run < 5; ++run) {
      long peak = PeakOfOneRun(&commands[c]);
      if (peak > commands[c].peakKib) commands[c].peakKib = peak;
    }

  if (rawFile) {
    FILE* raw = fopen(rawFile, "w");
    if (!raw) Die(rawFile);
    for (int c = 0; c < count; ++c)
      for (int round = 0; round < rounds; ++round)
        fprintf(raw, "%s\t%d\t%.9f\n", commands[c].name, round, commands[c].seconds[round]);
    fclose(raw);
  }

  printf("%-16s %10s %10s %10s %12s\n", "command", "median ms", "p25 ms", "p75 ms", "VmHWM KiB");
  for (int c = 0; c < count; ++c) {
    struct Command* command = &commands[c];
    printf("%-16s %10.3f %10.3f %10.3f %12ld\n", command->name,
           MedianOf(command->seconds, rounds) * 1e3, Quantile(command->seconds, rounds, 0.25) * 1e3,
           Quantile(command->seconds, rounds, 0.75) * 1e3, command->peakKib);
  }
  /* Each command against the first one: the ratio of the medians, and the
   * median of the ratios within a round, which cancels slow drift. */
  struct Command* base = &commands[0];
  double* ratios = malloc(sizeof *ratios * (size_t)rounds);
  for (int c = 1; c < count; ++c) {
    for (int round = 0; round < rounds; ++round)
      ratios[round] = commands[c].seconds[round] / base->seconds[round];
    printf("%s / %s: ratio of medians %.3f, median of round ratios %.3f\n", commands[c].name, base->name,
           MedianOf(commands[c].seconds, rounds) / MedianOf(base->seconds, rounds),
           MedianOf(ratios, rounds));
  }
  for (int p = 0; p < pairCount; ++p) {
    struct Command *over = Named(commands, count, pairs[p][0]), *under = Named(commands, count, pairs[p][1]);
    for (int round = 0; round < rounds; ++round) ratios[round] = over->seconds[round] / under->seconds[round];
    printf("%s / %s: ratio of medians %.3f, median of round ratios %.3f\n", over->name, under->name,
           MedianOf(over->seconds, rounds) / MedianOf(under->seconds, rounds), MedianOf(ratios, rounds));
  }
  free(ratios);
  return 0;
}
