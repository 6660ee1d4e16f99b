// Hostile data: the program run over a few hundred generated data
// directories (random names, bytes and levels, baselines of any length, news
// files with and without end-of-file marks). Every run must end with the
// exit code, files and news lines that the data call for, computed here
// independently; no run may crash or hang (the test stops after the first
// few hung runs rather than wait out every one). The program runs in a session of
// its own without a terminal, so its console text goes to standard error.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detached.h"
#include "harness.h"

namespace {

constexpr int kCases = 300;
constexpr std::uint32_t kSeed = 20260117;
constexpr std::size_t kRecordSize = 126;
// A run takes milliseconds; one that reaches this is hung.
constexpr int kRunSeconds = 5;
// After this many hung runs the rest are not started: the outcome is known.
constexpr int kHungRunsBeforeStop = 3;

// ---------------------------------------------------------------------------
// Generated data directories.

using harness::Files;

struct Generated {
  Files before;
  std::string summary;   // what kind of case, for failure messages
};

std::int16_t RandomLevel(std::mt19937& random) {
  static const std::int16_t kEdges[] = {-32768, 32767, -32767, 32766, -1, 0, 1, 2};
  switch (random() % 5) {
    case 0: return kEdges[random() % 8];
    case 1:
    case 2: return static_cast<std::int16_t>(static_cast<int>(random() % 12) - 3);
    default: return static_cast<std::int16_t>(static_cast<std::uint16_t>(random()));
  }
}

unsigned char RandomNameByte(std::mt19937& random) {
  // Line breaks, the end-of-file mark, escape and markup often; any byte at all.
  static const unsigned char kHostile[] = {10, 13, 26, 27, 0, 7, 8, '~', '1', '2', 255};
  if (random() % 3 == 0) return kHostile[random() % sizeof kHostile];
  return static_cast<unsigned char>(random());
}

std::string RandomBytes(std::mt19937& random, std::size_t length) {
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A news file of random text, perhaps with end-of-file marks.
std::string RandomNewsFile(std::mt19937& random) {
  std::string text;
  std::size_t length = random() % 400;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(random() % 4 ? 32 + random() % 95 : random() % 256);
  // Most bytes are not marks; place a few where the removal looks.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == 26) text[i] = 'x';
  switch (random() % 4) {
    case 0: break;
    case 1: text += '\x1a'; break;
    case 2:
      for (int marks = 1 + static_cast<int>(random() % 3); marks > 0 && !text.empty(); --marks)
        text[random() % text.size()] = '\x1a';
      break;
    default: text += "\r\n\x1a" + RandomBytes(random, random() % 20); break;
  }
  return text;
}

Generated Generate(std::mt19937& random) {
  Generated g;
  // Most host files hold every planet; some end early.
  int planets = random() % 8 == 0 ? static_cast<int>(random() % 150) : 150;
  std::string host = RandomBytes(random, harness::PlanetOffset(planets) + kRecordSize);
  if (planets == 0) host.resize(random() % host.size());
  for (int n = 1; n <= planets; ++n) {
    std::size_t at = harness::PlanetOffset(n);
    host[at] = static_cast<char>(random() % 4 == 0 ? 110 + random() % 146 : random() % 256);
    for (std::size_t i = 1; i < 110; ++i) host[at + i] = static_cast<char>(RandomNameByte(random));
    harness::PutInt16(host, at + 110, RandomLevel(random));
  }
  g.before["twdata.dat"] = host;
  g.summary = "host of " + std::to_string(planets) + " planets";

  std::string baseline;
  switch (random() % 10) {
    case 0:
    case 1:
      g.summary += ", no baseline";
      break;
    case 2:
      g.before["vormast.dat"] = "";
      g.summary += ", empty baseline";
      break;
    case 3:
    case 4:
      g.before["vormast.dat"] = RandomBytes(random, 1 + random() % 301);
      g.summary += ", short baseline";
      break;
    default: {
      // Near the host's levels, so that rises, falls and equal levels all occur.
      baseline = RandomBytes(random, random() % 5 == 0 ? 302 + random() % 50 : 302);
      for (int n = 1; n <= 150 && n <= planets; ++n) {
        std::int16_t level = harness::GetInt16(host, harness::PlanetOffset(n) + 110);
        switch (random() % 4) {
          case 0: harness::PutInt16(baseline, static_cast<std::size_t>(n) * 2, level); break;
          case 1: harness::PutInt16(baseline, static_cast<std::size_t>(n) * 2,
                           static_cast<std::int16_t>(level - static_cast<std::int16_t>(random() % 3))); break;
          case 2: harness::PutInt16(baseline, static_cast<std::size_t>(n) * 2, RandomLevel(random)); break;
          default: break;
        }
      }
      g.before["vormast.dat"] = baseline;
      g.summary += ", baseline of " + std::to_string(baseline.size()) + " bytes";
    }
  }
  for (const char* name : {"twgame.log", "twopeng.dat"})
    if (random() % 5 < 3) {
      g.before[name] = RandomNewsFile(random);
      g.summary += std::string(", ") + name + " of " + std::to_string(g.before[name].size()) + " bytes";
    }
  return g;
}

// ---------------------------------------------------------------------------
// What the program must make of a directory.

struct Prediction {
  int exitCode = 0;
  Files after;
  std::vector<std::string> logLines;   // the news of the run, in order
};

// The name bytes of a planet record: at most 125, whatever its length byte
// says. The news lines made of them come from the harness, whose rules the
// literal lines of newslines_test.cpp hold to the program's.
std::string NameOf(const std::string& host, int n) {
  std::size_t at = harness::PlanetOffset(n);
  std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(host[at]), 125);
  return host.substr(at + 1, length);
}

// A run opens each news file once, for all its news: the end-of-file mark
// is removed before its first line only.
void Append(Files& files, const std::string& name, const std::string& line, bool first) {
  auto it = files.find(name);
  if (it == files.end()) {
    files[name] = line + "\r\n";
    return;
  }
  if (first) it->second = harness::LessMark(it->second);
  it->second += line + "\r\n";
}

Prediction Predict(const Files& before) {
  Prediction p;
  p.after = before;
  const std::string& host = before.at("twdata.dat");
  auto hasPlanet = [&host](int n) { return host.size() >= harness::PlanetOffset(n) + kRecordSize; };
  auto level = [&host](int n) { return harness::GetInt16(host, harness::PlanetOffset(n) + 110); };

  if (!before.count("vormast.dat")) {
    std::string baseline(302, '\0');
    for (int n = 1; n <= 150; ++n) {
      if (!hasPlanet(n)) {
        p.exitCode = 100;
        return p;
      }
      harness::PutInt16(baseline, static_cast<std::size_t>(n) * 2, level(n));
    }
    p.after["vormast.dat"] = baseline;
  }
  std::string& baseline = p.after["vormast.dat"];
  for (int n = 1; n <= 150; ++n) {
    if (!hasPlanet(n) || baseline.size() < static_cast<std::size_t>(n) * 2 + 2) {
      p.exitCode = 100;
      return p;
    }
    std::int16_t current = level(n);
    std::int16_t stored = harness::GetInt16(baseline, static_cast<std::size_t>(n) * 2);
    if (current <= 0) continue;
    if (current > stored) {
      std::string text = harness::NewsText(NameOf(host, n));
      std::string line = harness::LogLine(n, NameOf(host, n));
      harness::PutInt16(baseline, static_cast<std::size_t>(n) * 2, current);
      Append(p.after, "twgame.log", line, p.logLines.empty());
      Append(p.after, "twopeng.dat", text, p.logLines.empty());
      p.logLines.push_back(line);
    } else if (current < stored) {
      harness::PutInt16(baseline, static_cast<std::size_t>(n) * 2, current);
    }
  }
  return p;
}

// A news line as the program documents it: "(#N) " (game log only), then
// "~2Planet ~1", a name without line breaks or marks, and the fixed ending.
bool DocumentedForm(const std::string& line, bool numbered) {
  std::string rest = line;
  if (numbered) {
    if (rest.rfind("(#", 0) != 0) return false;
    std::size_t close = rest.find(") ");
    if (close == std::string::npos || close == 2 ||
        rest.find_first_not_of("0123456789", 2) != close)
      return false;
    rest = rest.substr(close + 2);
  }
  const std::string head = "~2Planet ~1", tail = "~2 finished contruction on it's citidel";
  return rest.size() >= head.size() + tail.size() && rest.rfind(head, 0) == 0 &&
         rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0 &&
         rest.find_first_of(std::string("\r\n\x1a", 3)) == std::string::npos;
}

std::string Check(const Prediction& p, const harness::DetachedResult& outcome, const Files& after) {
  if (outcome.timedOut) return "hung";
  if (outcome.signal) return "killed by signal " + std::to_string(outcome.signal) + "\n" + outcome.err;
  std::string complaint;
  if (outcome.exitCode != 0 && outcome.exitCode != 100)
    complaint += "undocumented exit code " + std::to_string(outcome.exitCode) + "; ";
  if (outcome.exitCode != p.exitCode)
    complaint += "exit code " + std::to_string(outcome.exitCode) + ", expected " + std::to_string(p.exitCode) + "; ";
  if (p.exitCode == 100) {
    if (!harness::IsReportLine(outcome.out, 100))
      complaint += "standard output is not the report line: \"" + harness::Escaped(outcome.out.substr(0, 200)) + "\"; ";
  } else if (!outcome.out.empty()) {
    complaint += "standard output holds \"" + harness::Escaped(outcome.out.substr(0, 200)) + "\"; ";
  }
  // Without a terminal the console writes plain text: no control byte but
  // the line feed, whatever the names hold.
  for (unsigned char byte : outcome.err)
    if ((byte < 32 && byte != '\n') || byte == 127) {
      complaint += "a raw control byte on standard error; ";
      break;
    }

  for (const auto& [name, bytes] : p.after) {
    auto it = after.find(name);
    if (it == after.end())
      complaint += name + " is missing; ";
    else if (it->second != bytes)
      complaint += name + " differs from the prediction: \"" + harness::Escaped(it->second.substr(
                       it->second.size() > 200 ? it->second.size() - 200 : 0)) + "\"; ";
  }
  for (const auto& [name, bytes] : after) {
    // The run's own files: the lock, empty, and the journal of its news,
    // marked done once the news is recorded.
    if (name == "vormast.lck" && bytes.empty()) continue;
    if (name == "vormast.jnl" && !p.logLines.empty() && bytes.size() > 10 && bytes[10] == 0) continue;
    if (!p.after.count(name)) complaint += name + " should not exist; ";
  }
  for (const std::string& line : p.logLines)
    if (!DocumentedForm(line, true)) complaint += "predicted line of an undocumented form; ";
  return complaint;
}

TEST(HostileData, GeneratedDirectoriesGiveThePredictedRunAndFiles) {
  harness::TempDir root;
  std::mt19937 random(kSeed);
  std::vector<Generated> cases;
  for (int i = 0; i < kCases; ++i) cases.push_back(Generate(random));

  std::string program = harness::ProgramPath();
  std::atomic<int> held{0}, withNews{0}, stopped{0}, lines{0}, hung{0}, notRun{0};
  std::mutex lock;
  std::vector<std::string> failures;
  harness::ForEachInParallel(cases.size(), 2, 4, [&](std::size_t k) {
    if (hung.load() >= kHungRunsBeforeStop) {
      ++notRun;
      return;
    }
    const Generated& g = cases[k];
    std::string work = root.path + "/case-" + std::to_string(k);
    std::string data = work + "/data";
    mkdir(work.c_str(), 0755);
    harness::PutFiles(data, g.before);
    Prediction p = Predict(g.before);
    harness::DetachedResult outcome = harness::RunDetached({program, data}, {"PATH=/usr/bin:/bin"}, work, kRunSeconds);
    if (outcome.timedOut) ++hung;
    std::string complaint = Check(p, outcome, harness::TakeFiles(data));
    if (!p.logLines.empty()) ++withNews;
    if (p.exitCode == 100) ++stopped;
    lines += static_cast<int>(p.logLines.size());
    if (complaint.empty()) {
      ++held;
    } else {
      std::lock_guard<std::mutex> guard(lock);
      failures.push_back("case " + std::to_string(k) + " (" + g.summary + "): " + complaint);
    }
    std::filesystem::remove_all(work);
  });

  RecordProperty("cases", kCases);
  RecordProperty("held", held.load());
  std::printf("[ hostile  ] %d cases (%d with news, %d news lines, %d stopped with 100), %d held every check\n",
              kCases, withNews.load(), lines.load(), stopped.load(), held.load());
  EXPECT_LT(hung.load(), kHungRunsBeforeStop) << notRun.load() << " cases not run after " << hung.load()
                                              << " hung runs";
  if (notRun.load() == 0) {
    // The generator must reach the interesting outcomes.
    EXPECT_GT(withNews.load(), kCases / 4);
    EXPECT_GT(stopped.load(), kCases / 10);
  }
  EXPECT_EQ(held.load(), kCases);
  std::sort(failures.begin(), failures.end());
  for (std::size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
}

}  // namespace
