// The line toolkit's state: one struct per program that serves a line of the board, owned by
// the program and passed by reference to every toolkit operation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "hostcfg/host_records.h"
#include "line/local_console.h"
#include "toolkit/files.h"

namespace line {

inline constexpr int kColourCount = 35;

// Terminal modes of the caller: no colour, raw two-byte codes, or ANSI (any other value).
inline constexpr std::int16_t kTerminalNone = 0;
inline constexpr std::int16_t kTerminalAnsi = 1;
inline constexpr std::int16_t kTerminalRaw = 3;

// An entry of the colour table: ANSI intensity (1 bold), foreground and background numbers.
struct ColourEntry {
  std::int16_t intensity = 0;
  std::int16_t foreground = 0;
  std::int16_t background = 0;
  bool operator==(const ColourEntry&) const = default;
};

// Where text for the caller goes: the port layer's carrier watch and SendText.
class CallerLink {
 public:
  virtual ~CallerLink() = default;
  // True on the board's local console line, which has no modem.
  virtual bool LocalMode() const = 0;
  // Refreshes the carrier state (logging and hanging up once when it is lost) and gives
  // whether the caller's carrier is present; always true in local mode.
  virtual bool CheckCarrier() = 0;
  virtual void SendText(std::string_view bytes) = 0;
};

// The board's directories as the toolkit names files in them: the first eight paths of
// syspaths.cfg with their trailing blanks cut, each followed by "\" but the area files
// directory. The toolkit keeps nothing in paths 2, 5 and 7; they are there for the program.
struct BoardDirectories {
  std::string main;  // path 1, the board's main directory
  std::string path_2;
  std::string network_files;  // path 3: NET.1, the user file, the logs and the callers list
  std::string network;        // path 4, or the netdir= of NET.1 when it gives one
  std::string path_5;
  std::string control;  // path 6: the resource lock's control.dat
  std::string path_7;
  std::string area_files;  // path 8, with no "\" after it: the message bases' files
};

// What the toolkit reads from the board's files: filled by LoadBoardSettings and
// LoadSystemPaths, then only read.
struct Board {
  hostcfg::HostSettings HostSettings;  // main.cfg, its line count and low speed corrected
  hostcfg::HostPaths HostPaths;        // syspaths.cfg as it stands
  BoardDirectories directories;
  std::int32_t SystemId = 0;      // the systemid= of NET.1; 0 until one is read
  std::string main_cfg_text_302;  // the 12-byte text at offset 302 of main.cfg, blanks cut
  std::string main_cfg_text_161;  // the 8-byte text at offset 161 of main.cfg, blanks cut
  std::int16_t PortDriverType = 0;
  std::array<ColourEntry, kColourCount + 1> ColourTable{};  // entries 1 to 35
};

struct Line {
  Line(toolkit::Files& files_in, LocalConsole& console_in);

  toolkit::Files& files;
  LocalConsole& console;  // channel 15, the board's local screen and keyboard
  // The caller's side once the port is open; none means the local console line, where
  // nothing goes out and the carrier counts as present.
  CallerLink* caller = nullptr;

  // Set by the calling program before the set-up.
  std::int16_t NodeNumber = 0;  // the line served; 0 is the local console line
  std::string CurrentBase;      // message base opened by OpenDatFile, OpenQscFile, OpenBinFile
  std::int32_t QscEntryCount = 0;
  std::string command_tail;  // the command line after the program's name; seeds the random source

  // Read from the board by the set-up.
  Board board;
  std::mt19937 random{0};

  // Caller console output.
  std::int16_t TerminalMode = kTerminalAnsi;
  bool LocalDisplay = true;  // false: pseudo-DOS command mode
  std::string EscapeText = "\x1b";
  std::string ReturnText = "\r";
  std::string ClearScreenText;
  std::int16_t CurrentIntensity = 0;
  std::int16_t CurrentForeground = 0;
  std::int16_t CurrentBackground = 0;
  std::int16_t PageLineCount = 0;
  std::string CommandLine;

  // Logs: written first, as a line of its own, by the next WriteBbsLog.
  std::string PendingLogLine;

  // What waiting loops do with their time: give up the time slice when the board runs under
  // a multitasker, and between two clock readings a short nap so a waiting line does not
  // keep a processor busy. Tests replace them (the nap can move a settable clock on).
  std::function<void()> ReleaseTimeSlice;
  std::function<void()> nap;
};

// Fields of main.cfg that the toolkit reads, in the board's copy of the record.
std::int16_t LineCount(const Board& board);
std::int16_t OffHookFlag(const Board& board);
std::int16_t MultitaskerFlag(const Board& board);

// The toolkit's random source: seeded by the set-up, drawn by the resource lock's pauses.
void SeedRandom(Line& line, std::int32_t seed);
// A fraction from 0 up to, not including, 1.
double RandomFraction(Line& line);

}  // namespace line
