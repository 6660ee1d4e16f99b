/* Runs commands in turn (A B C A B C ...) and reports, for each, the median
 * wall time over the rounds and the largest peak memory, then each command's
 * time against the first one's. Taking turns keeps the ratio steady on a
 * machine whose speed drifts.
 *
 *   runner ROUNDS [--raw FILE] COMMAND [; COMMAND ...]
 *   COMMAND:  NAME [--fresh TEMPLATE WORK] PROGRAM ARGS...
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
 * program's own address space. */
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

/* One untimed run, stopped at its exit to read its peak resident set. */
static long PeakOfOneRun(const struct Command* command) {
  if (command->template) Refresh(command);
  pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || setsid() < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) _exit(126);
    execv(command->argv[0], command->argv);
    _exit(127);
  }
  long peak = -1;
  int status;
  if (waitpid(child, &status, 0) < 0) Die("waitpid");
  if (!WIFSTOPPED(status)) EndedWell(command, status);  /* did not reach the program */
  if (ptrace(PTRACE_SETOPTIONS, child, NULL, (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)) != 0)
    Die("ptrace");
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_CONT, child, NULL, (void*)(long)deliver) != 0) Die("ptrace");
    if (waitpid(child, &status, 0) < 0) Die("waitpid");
    if (!WIFSTOPPED(status)) break;
    deliver = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      char path[64], line[256];
      snprintf(path, sizeof path, "/proc/%d/status", (int)child);
      FILE* file = fopen(path, "r");
      if (!file) Die(path);
      while (fgets(line, sizeof line, file))
        if (strncmp(line, "VmHWM:", 6) == 0) peak = strtol(line + 6, NULL, 10);
      fclose(file);
    } else if (WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status);
    }
  }
  EndedWell(command, status);
  return peak;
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

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: runner ROUNDS [--raw FILE] NAME [--fresh TEMPLATE WORK] PROGRAM ARGS... [; ...]\n");
    return 2;
  }
  int rounds = atoi(argv[1]);
  if (rounds < 1) rounds = 1;
  int at = 2;
  const char* rawFile = NULL;
  if (at + 1 < argc && strcmp(argv[at], "--raw") == 0) {
    rawFile = argv[at + 1];
    at += 2;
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

  /* One untimed round first: page cache and dynamic loader cache warm. */
  for (int c = 0; c < count; ++c) RunOnce(&commands[c], 0);
  /* With more than two commands their order is shuffled in every round (a
   * fixed seed), so that no command always follows the same one. */
  int order[kMaxCommands];
  for (int c = 0; c < count; ++c) order[c] = c;
  srand(1);
  for (int round = 0; round < rounds; ++round) {
    for (int c = count - 1; c > 0 && count > 2; --c) {
      int other = rand() % (c + 1), kept = order[c];
      order[c] = order[other];
      order[other] = kept;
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
  free(ratios);
  return 0;
}
