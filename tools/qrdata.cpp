// qrdata: a companion tool for a data directory.
//   qrdata make DIR [PLANETS]     writes a sample "twdata.dat" (150 planets by default)
//   qrdata set DIR N LEVEL        sets planet N's citadel level, as the host game does
//   qrdata name DIR N NAME        sets planet N's name
//   qrdata show DIR               lists the planets, host level beside stored level
//   qrdata pending DIR            lists the rises that the next run will announce
// Every byte of the sample that the reporter does not read is non-zero filler.
// The files' layout, the rule of news and the terminal's glyphs are the
// program's own (its library is linked in).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "files/files.h"
#include "news/news.h"
#include "program.h"
#include "qrdata-os.h"

namespace {

const char* const kNames[] = {"Terra", "Vega Prime", "Altair", "Deneb", "Rigel Outpost",
                              "Sol Haven", "New Quilden", "Betelgeuse", "Procyon", "Mira"};

const char kUsage[] =
    "usage: qrdata make DIR [PLANETS]\n"
    "       qrdata set DIR N LEVEL\n"
    "       qrdata name DIR N NAME\n"
    "       qrdata show DIR\n"
    "       qrdata pending DIR\n"
    "       qrdata --help | -h\n";

std::string FileIn(const std::string& dir, std::string_view name) {
  bool ended = !dir.empty() && (dir.back() == '/' || dir.back() == kPathSeparator);
  return ended ? dir + std::string(name) : dir + kPathSeparator + std::string(name);
}

void Complain(const std::string& message) { std::fprintf(stderr, "qrdata: %s\n", message.c_str()); }

[[noreturn]] void Die(const std::string& message) {
  Complain(message);
  std::exit(1);
}

// Reads the whole file; false, with the system's error number, when it
// cannot. Only reads: a file that is not there stays not there.
bool ReadWhole(const std::string& path, std::vector<unsigned char>& bytes, int& error) {
  bytes.clear();
  errno = 0;
  std::FILE* in = OpenFile(path, "rb");
  if (in == nullptr) {
    error = errno;
    return false;
  }
  unsigned char chunk[64 * 1024];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  error = std::ferror(in) ? errno : 0;
  std::fclose(in);
  return error == 0;
}

std::vector<unsigned char> Load(const std::string& path) {
  std::vector<unsigned char> bytes;
  int error;
  if (!ReadWhole(path, bytes, error)) Die("cannot read " + path + ": " + std::strerror(error));
  return bytes;
}

void Save(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::FILE* out = OpenFile(path, "wb");
  bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out && std::fclose(out) != 0) written = false;
  if (!written) Die("cannot write " + path + ": " + std::strerror(errno));
}

std::size_t RecordOffset(long planet) {
  return (static_cast<std::size_t>(planet) + kFirstPlanetRecord) * kPlanetRecordSize;
}

long Number(const char* text, long low, long high, const char* what) {
  char* end;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < low || value > high)
    Die(std::string(what) + " must be a number from " + std::to_string(low) + " to " + std::to_string(high));
  return value;
}

void LoadWithPlanet(const std::string& path, long planet, std::vector<unsigned char>& all) {
  all = Load(path);
  if (all.size() < RecordOffset(planet) + kPlanetRecordSize) Die(path + " holds no planet " + std::to_string(planet));
}

void Make(const std::string& dir, long planets) {
  std::vector<unsigned char> bytes(RecordOffset(planets) + kPlanetRecordSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0xA5 ^ (i % 251) ^ 1);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == 0) bytes[i] = 0x5A;
  for (long n = 1; n <= planets; ++n) {
    unsigned char* record = bytes.data() + RecordOffset(n);
    std::string name = kNames[(n - 1) % 10];
    if (n > 10) {
      name += ' ';
      name += std::to_string(n);
    }
    record[0] = static_cast<unsigned char>(name.size());
    std::memcpy(record + 1, name.data(), name.size());
    std::int16_t level = static_cast<std::int16_t>(n % 7 == 0 ? 0 : n % 5);
    record[kCitadelOffset] = static_cast<unsigned char>(level & 0xFF);
    record[kCitadelOffset + 1] = static_cast<unsigned char>((level >> 8) & 0xFF);
  }
  Save(FileIn(dir, kHostFileName), bytes);
}

int Level(const unsigned char* at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

void Show(const std::string& dir) {
  std::vector<unsigned char> host = Load(FileIn(dir, kHostFileName));
  std::vector<unsigned char> stored;
  int error;
  if (!ReadWhole(FileIn(dir, kBaselineFileName), stored, error)) stored.clear();
  std::printf("%-6s %-26s %6s %6s\n", "planet", "name", "host", "stored");
  for (long n = 1; RecordOffset(n) + kPlanetRecordSize <= host.size() && n <= 150; ++n) {
    const unsigned char* record = host.data() + RecordOffset(n);
    std::string name;
    for (std::size_t i = 0; i < record[0] && i < 125; ++i) {
      unsigned char c = record[1 + i];
      name += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    }
    std::string storedText = "-";
    if (stored.size() >= static_cast<std::size_t>(2 * n + 2)) storedText = std::to_string(Level(stored.data() + 2 * n));
    std::printf("%6ld %-26s %6d %6s\n", n, name.c_str(), Level(record + kCitadelOffset), storedText.c_str());
  }
}

// The name as the program's news line shows it on a terminal: the bytes that
// the news text makes blanks (10 and 13, line breaks, and 26, the end-of-file
// mark) as blanks, every other byte as its code page 437 glyph in UTF-8. Bytes
// 7 and 8, which the terminal would obey, show as their glyphs here, so that
// a listing line is one line of text.
std::string ShownName(std::string_view name) {
  std::string shown;
  for (unsigned char byte : name) {
    if (byte == 10 || byte == 13 || byte == 26) byte = ' ';
    char utf8[4];
    int length = 0;
    AppendUtf8(Cp437Glyph(byte), utf8, length);
    shown.append(utf8, static_cast<std::size_t>(length));
  }
  return shown;
}

// What the next run will announce, by the program's rule and in its order:
// one line per rise (number, name, stored level, current level, separated by
// tabs) or a line that says there is none. A file that ends early stops the
// list where the run would stop, with the missing record named.
int Pending(const std::string& dir) {
  const std::string hostPath = FileIn(dir, kHostFileName);
  const std::string baselinePath = FileIn(dir, kBaselineFileName);
  std::vector<unsigned char> host, stored;
  int error;
  if (!ReadWhole(hostPath, host, error)) {
    Complain("cannot read " + hostPath + ": " + std::strerror(error));
    return 1;
  }
  if (!ReadWhole(baselinePath, stored, error)) {
    Complain("cannot read " + baselinePath + ": " + std::strerror(error) +
             (error == ENOENT ? " (the next run makes the baseline and announces nothing)" : ""));
    return 1;
  }
  int rises = 0;
  for (int n = 1; n <= kPlanetCount; ++n) {
    std::string missing;
    if (host.size() < RecordOffset(n) + kPlanetRecordSize)
      missing = hostPath + ": planet " + std::to_string(n) + " (record " +
                std::to_string(n + static_cast<int>(kFirstPlanetRecord)) + ") lies past the end of the file";
    else if (stored.size() < kSlotSize * static_cast<std::size_t>(n + 1))
      missing = baselinePath + ": planet " + std::to_string(n) + "'s slot lies past the end of the file";
    if (!missing.empty()) {
      std::fflush(stdout);
      Complain(missing + "; the next run stops there with error " + std::to_string(kErrorShortRead));
      return 1;
    }
    PlanetRecord record;
    std::memcpy(record.bytes, host.data() + RecordOffset(n), kPlanetRecordSize);
    std::int16_t current = CitadelLevel(record);
    std::int16_t before = static_cast<std::int16_t>(Level(stored.data() + kSlotSize * static_cast<std::size_t>(n)));
    if (!IsRise(current, before)) continue;
    std::printf("%d\t%s\t%d\t%d\n", n, ShownName(PlanetName(record)).c_str(), before, current);
    ++rises;
  }
  if (rises == 0) std::printf("no news: no planet's citadel level is above its stored level\n");
  return 0;
}

// Standard output written in full, or exit code 1.
int Flushed(int code) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Complain(std::string("cannot write standard output: ") + std::strerror(errno));
    return 1;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = CommandLine(argc, argv);
  std::size_t count = args.size();
  std::string command = count > 0 ? args[0] : "";
  if (command == "make" && (count == 2 || count == 3)) {
    Make(args[1], count == 3 ? Number(args[2].c_str(), 0, 150, "PLANETS") : 150);
  } else if ((command == "set" || command == "name") && count == 4) {
    long planet = Number(args[2].c_str(), 1, 150, "N");
    std::string path = FileIn(args[1], kHostFileName);
    std::vector<unsigned char> bytes;
    LoadWithPlanet(path, planet, bytes);
    unsigned char* record = bytes.data() + RecordOffset(planet);
    if (command == "set") {
      long level = Number(args[3].c_str(), -32768, 32767, "LEVEL");
      record[kCitadelOffset] = static_cast<unsigned char>(level & 0xFF);
      record[kCitadelOffset + 1] = static_cast<unsigned char>((level >> 8) & 0xFF);
    } else {
      std::string name = args[3];
      if (name.size() > 109) Die("NAME holds at most 109 bytes");
      record[0] = static_cast<unsigned char>(name.size());
      std::memcpy(record + 1, name.data(), name.size());
    }
    Save(path, bytes);
  } else if (command == "show" && count == 2) {
    Show(args[1]);
  } else if (command == "pending" && count == 2) {
    return Flushed(Pending(args[1]));
  } else if ((command == "--help" || command == "-h") && count == 1) {
    std::fputs(kUsage, stdout);
    return Flushed(0);
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return 0;
}
