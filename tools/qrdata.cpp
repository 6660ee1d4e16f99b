// qrdata: a companion tool for a data directory.
//   qrdata make DIR [PLANETS]     writes a sample "twdata.dat" (150 planets by default)
//   qrdata set DIR N LEVEL        sets planet N's citadel level, as the host game does
//   qrdata name DIR N NAME        sets planet N's name
//   qrdata show DIR               lists the planets, host level beside stored level
//   qrdata pending DIR            lists the rises that the next run will announce
//   qrdata --version              the version and the copyright, as the program's
// Every byte of the sample that the reporter does not read is non-zero filler.
// The files' layout, the rule of news, the terminal's glyphs, the data
// directory and the user a run as root takes are the program's own (its
// library is linked in). Only regular files are read or written, and of
// them only the records needed: nothing in a data directory can hold
// qrdata up or make it read without end.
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
#include "run/run.h"

namespace {

const char* const kNames[] = {"Terra", "Vega Prime", "Altair", "Deneb", "Rigel Outpost",
                              "Sol Haven", "New Quilden", "Betelgeuse", "Procyon", "Mira"};

const char kUsage[] =
    "usage: qrdata make DIR [PLANETS]\n"
    "       qrdata set DIR N LEVEL\n"
    "       qrdata name DIR N NAME\n"
    "       qrdata show DIR\n"
    "       qrdata pending DIR\n"
    "       qrdata --help | -h\n"
    "       qrdata --version\n";

// The planets' records, as the program reads them: all 150 in one read.
constexpr std::size_t kPlanetsLength = kPlanetCount * kPlanetRecordSize;
// The baseline's slots, 0 to 150.
constexpr std::size_t kSlotsLength = (kPlanetCount + 1) * kSlotSize;

void Complain(const std::string& message) { std::fprintf(stderr, "qrdata: %s\n", message.c_str()); }

[[noreturn]] void Die(const std::string& message) {
  Complain(message);
  std::exit(1);
}

// "cannot read DIR/NAME: why", for the last failure.
std::string Cannot(const char* verb, std::string_view name) {
  return std::string(verb) + " " + PathOf(name) + ": " + LastFailure();
}

// The data directory as the program takes it: the path with its closing
// separator, opened once, every file then reached in it. Run as root, a
// command that writes takes the account that owns the directory first, by
// the program's rules and through its stops (a directory that root owns
// and others may write is refused with 5; see qrdata(1)), so that nothing
// planted there reaches further than that account could.
//
// The commands that only read keep the user they were started as: what
// they read goes to their caller alone, who as root could read any such
// file anyway, and they change nothing that a planted link could aim them
// at. They work in a directory of any owner, and are made safe there by
// reading regular files only, and only the records they need.
void UseDataDirectory(const std::string& dir, bool writes, const char* verb) {
  DataPath = dir;
  if (DataPath.empty() || DataPath.back() != kPathSeparator) DataPath += kPathSeparator;
  FileState directory = OpenDataDirectory();
  if (directory.presence != Presence::kPresent)
    Die(std::string(verb) + " " + PathOf(kHostFileName) + ": " + directory.reason);
  if (writes) TakeDataDirectoryUser();
}

DataFile Open(std::string_view name, Use use, const char* verb) {
  DataFile file;
  if (!OpenDataFile(name, use, file)) Die(Cannot(verb, name));
  return file;
}

void Close(DataFile file, std::string_view name, const char* verb) {
  if (!CloseDataFile(file)) Die(Cannot(verb, name));
}

// Up to `length` bytes at `offset`: the bytes the file holds there.
std::size_t Read(DataFile file, std::string_view name, unsigned char* bytes, std::size_t length,
                 std::uint64_t offset) {
  long long got = ReadDataFile(file, bytes, length, offset);
  if (got < 0) Die(Cannot("cannot read", name));
  return static_cast<std::size_t>(got);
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

// The host's planet records as the program reads them; the number of whole
// records the file holds goes to `held`.
std::vector<unsigned char> ReadPlanets(DataFile file, int& held) {
  std::vector<unsigned char> planets(kPlanetsLength);
  held = static_cast<int>(Read(file, kHostFileName, planets.data(), kPlanetsLength, RecordOffset(1)) /
                          kPlanetRecordSize);
  return planets;
}

const unsigned char* PlanetAt(const std::vector<unsigned char>& planets, long n) {
  return planets.data() + static_cast<std::size_t>(n - 1) * kPlanetRecordSize;
}

// The sample, written as one piece over whatever file was there.
void Make(long planets) {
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
  DataFile file = Open(kHostFileName, Use::kReplace, "cannot write");
  if (!WriteDataFile(file, bytes.data(), bytes.size(), 0)) Die(Cannot("cannot write", kHostFileName));
  Close(file, kHostFileName, "cannot write");
}

// Planet `planet`'s record, read, changed by `change` and written back in
// place: the one record, so that a failure half-way leaves the rest of the
// file as it was.
template <typename Change>
void ChangeRecord(long planet, Change change) {
  DataFile file = Open(kHostFileName, Use::kChange, "cannot read");
  unsigned char record[kPlanetRecordSize];
  if (Read(file, kHostFileName, record, kPlanetRecordSize, RecordOffset(planet)) < kPlanetRecordSize)
    Die(PathOf(kHostFileName) + " holds no planet " + std::to_string(planet));
  change(record);
  if (!WriteDataFile(file, record, kPlanetRecordSize, RecordOffset(planet)))
    Die(Cannot("cannot write", kHostFileName));
  Close(file, kHostFileName, "cannot write");
}

int Level(const unsigned char* at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

void Show() {
  DataFile host = Open(kHostFileName, Use::kRead, "cannot read");
  int held;
  std::vector<unsigned char> planets = ReadPlanets(host, held);
  Close(host, kHostFileName, "cannot read");
  // Without a baseline every stored level is a dash.
  unsigned char stored[kSlotsLength];
  std::size_t slots = 0;
  DataFile baseline;
  if (OpenDataFile(kBaselineFileName, Use::kRead, baseline)) {
    long long got = ReadDataFile(baseline, stored, kSlotsLength, 0);
    slots = got > 0 ? static_cast<std::size_t>(got) / kSlotSize : 0;
    CloseDataFile(baseline);
  } else if (LastFailureIsRefusal()) {
    Die(Cannot("cannot read", kBaselineFileName));
  }
  std::printf("%-6s %-26s %6s %6s\n", "planet", "name", "host", "stored");
  for (long n = 1; n <= held; ++n) {
    const unsigned char* record = PlanetAt(planets, n);
    std::string name;
    for (std::size_t i = 0; i < record[0] && i < 125; ++i) {
      unsigned char c = record[1 + i];
      name += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    }
    std::string storedText = "-";
    if (slots > static_cast<std::size_t>(n)) storedText = std::to_string(Level(stored + kSlotSize * n));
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
int Pending() {
  DataFile host;
  if (!OpenDataFile(kHostFileName, Use::kRead, host)) {
    Complain(Cannot("cannot read", kHostFileName));
    return 1;
  }
  int held;
  std::vector<unsigned char> planets = ReadPlanets(host, held);
  Close(host, kHostFileName, "cannot read");
  DataFile baseline;
  if (!OpenDataFile(kBaselineFileName, Use::kRead, baseline)) {
    Complain(Cannot("cannot read", kBaselineFileName) +
             (LastFailureIsMissing() ? " (the next run makes the baseline and announces nothing)" : ""));
    return 1;
  }
  unsigned char stored[kSlotsLength];
  std::size_t slots = Read(baseline, kBaselineFileName, stored, kSlotsLength, 0) / kSlotSize;
  Close(baseline, kBaselineFileName, "cannot read");
  int rises = 0;
  for (int n = 1; n <= kPlanetCount; ++n) {
    std::string missing;
    if (n > held)
      missing = PathOf(kHostFileName) + ": planet " + std::to_string(n) + " (record " +
                std::to_string(n + static_cast<int>(kFirstPlanetRecord)) + ") lies past the end of the file";
    else if (slots <= static_cast<std::size_t>(n))
      missing = PathOf(kBaselineFileName) + ": planet " + std::to_string(n) + "'s slot lies past the end of the file";
    if (!missing.empty()) {
      std::fflush(stdout);
      Complain(missing + "; the next run stops there with error " + std::to_string(kErrorShortRead));
      return 1;
    }
    PlanetRecord record;
    std::memcpy(record.bytes, PlanetAt(planets, n), kPlanetRecordSize);
    std::int16_t current = CitadelLevel(record);
    std::int16_t before = static_cast<std::int16_t>(Level(stored + kSlotSize * static_cast<std::size_t>(n)));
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
  // The program's stops, which the data directory's checks end in, speak
  // for qrdata.
  ProgramName = "qrdata";
  std::vector<std::string> args = CommandLine(argc, argv);
  std::size_t count = args.size();
  std::string command = count > 0 ? args[0] : "";
  if (command == "make" && (count == 2 || count == 3)) {
    long planets = count == 3 ? Number(args[2].c_str(), 0, 150, "PLANETS") : 150;
    UseDataDirectory(args[1], true, "cannot write");
    Make(planets);
  } else if (command == "set" && count == 4) {
    long planet = Number(args[2].c_str(), 1, 150, "N");
    long level = Number(args[3].c_str(), -32768, 32767, "LEVEL");
    UseDataDirectory(args[1], true, "cannot read");
    ChangeRecord(planet, [level](unsigned char* record) {
      record[kCitadelOffset] = static_cast<unsigned char>(level & 0xFF);
      record[kCitadelOffset + 1] = static_cast<unsigned char>((level >> 8) & 0xFF);
    });
  } else if (command == "name" && count == 4) {
    long planet = Number(args[2].c_str(), 1, 150, "N");
    const std::string& name = args[3];
    if (name.size() > 109) Die("NAME holds at most 109 bytes");
    UseDataDirectory(args[1], true, "cannot read");
    ChangeRecord(planet, [&name](unsigned char* record) {
      record[0] = static_cast<unsigned char>(name.size());
      std::memcpy(record + 1, name.data(), name.size());
    });
  } else if (command == "show" && count == 2) {
    UseDataDirectory(args[1], false, "cannot read");
    Show();
  } else if (command == "pending" && count == 2) {
    UseDataDirectory(args[1], false, "cannot read");
    return Flushed(Pending());
  } else if ((command == "--help" || command == "-h") && count == 1) {
    std::fputs(kUsage, stdout);
    return Flushed(0);
  } else if (command == "--version" && count == 1) {
    std::printf("qrdata %s\n%.*s\n", VORMAST_VERSION, static_cast<int>(kCopyrightLine.size()), kCopyrightLine.data());
    return Flushed(0);
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return 0;
}
