// qrdata: a companion tool for a data directory.
//   qrdata make DIR [PLANETS]     writes a sample "twdata.dat" (150 planets by default)
//   qrdata set DIR N LEVEL        sets planet N's citadel level, as the host game does
//   qrdata name DIR N NAME        sets planet N's name
//   qrdata show DIR               lists the planets, host level beside stored level
// Every byte of the sample that the reporter does not read is non-zero filler.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRecordSize = 126;
constexpr std::uint32_t kFirstPlanetRecord = 1551;
constexpr std::size_t kLevelOffset = 110;

const char* const kNames[] = {"Terra", "Vega Prime", "Altair", "Deneb", "Rigel Outpost",
                              "Sol Haven", "New Quilden", "Betelgeuse", "Procyon", "Mira"};

std::string FileIn(const std::string& dir, const char* name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "qrdata: %s\n", message.c_str());
  std::exit(1);
}

std::vector<unsigned char> Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot read " + path);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Save(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) Die("cannot write " + path);
}

std::size_t RecordOffset(long planet) { return (static_cast<std::size_t>(planet) + kFirstPlanetRecord) * kRecordSize; }

long Number(const char* text, long low, long high, const char* what) {
  char* end;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < low || value > high)
    Die(std::string(what) + " must be a number from " + std::to_string(low) + " to " + std::to_string(high));
  return value;
}

void LoadWithPlanet(const std::string& path, long planet, std::vector<unsigned char>& all) {
  all = Load(path);
  if (all.size() < RecordOffset(planet) + kRecordSize) Die(path + " holds no planet " + std::to_string(planet));
}

void Make(const std::string& dir, long planets) {
  std::vector<unsigned char> bytes(RecordOffset(planets) + kRecordSize);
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
    record[kLevelOffset] = static_cast<unsigned char>(level & 0xFF);
    record[kLevelOffset + 1] = static_cast<unsigned char>((level >> 8) & 0xFF);
  }
  Save(FileIn(dir, "twdata.dat"), bytes);
}

int Level(const unsigned char* at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

void Show(const std::string& dir) {
  std::vector<unsigned char> host = Load(FileIn(dir, "twdata.dat"));
  std::vector<unsigned char> stored;
  std::ifstream in(FileIn(dir, "vormast.dat"), std::ios::binary);
  if (in) stored.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::printf("%-6s %-26s %6s %6s\n", "planet", "name", "host", "stored");
  for (long n = 1; RecordOffset(n) + kRecordSize <= host.size() && n <= 150; ++n) {
    const unsigned char* record = host.data() + RecordOffset(n);
    std::string name;
    for (std::size_t i = 0; i < record[0] && i < 125; ++i) {
      unsigned char c = record[1 + i];
      name += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    }
    std::string storedText = "-";
    if (stored.size() >= static_cast<std::size_t>(2 * n + 2)) storedText = std::to_string(Level(stored.data() + 2 * n));
    std::printf("%6ld %-26s %6d %6s\n", n, name.c_str(), Level(record + kLevelOffset), storedText.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "make" && (argc == 3 || argc == 4)) {
    Make(argv[2], argc == 4 ? Number(argv[3], 0, 150, "PLANETS") : 150);
  } else if ((command == "set" || command == "name") && argc == 5) {
    long planet = Number(argv[3], 1, 150, "N");
    std::string path = FileIn(argv[2], "twdata.dat");
    std::vector<unsigned char> bytes;
    LoadWithPlanet(path, planet, bytes);
    unsigned char* record = bytes.data() + RecordOffset(planet);
    if (command == "set") {
      long level = Number(argv[4], -32768, 32767, "LEVEL");
      record[kLevelOffset] = static_cast<unsigned char>(level & 0xFF);
      record[kLevelOffset + 1] = static_cast<unsigned char>((level >> 8) & 0xFF);
    } else {
      std::string name = argv[4];
      if (name.size() > 109) Die("NAME holds at most 109 bytes");
      record[0] = static_cast<unsigned char>(name.size());
      std::memcpy(record + 1, name.data(), name.size());
    }
    Save(path, bytes);
  } else if (command == "show" && argc == 3) {
    Show(argv[2]);
  } else {
    std::fprintf(stderr,
                 "usage: qrdata make DIR [PLANETS] | set DIR N LEVEL | name DIR N NAME | show DIR\n");
    return 2;
  }
  return 0;
}
