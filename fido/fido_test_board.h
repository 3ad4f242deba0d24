// A small board for the Fido toolkit's tests: a temporary main directory C:\KOVA with its
// network files in NET and message bases in AREAS, files on a fixed clock and an in-memory
// screen. Its files go through a faulty file system that breaks only when told to. Header
// only; included by tests alone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "fido/gateway.h"
#include "fido/packet.h"
#include "fido/stored_message_format.h"
#include "hostcfg/host_configuration.h"
#include "hostcfg/main_cfg_format.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/terminal.h"
#include "tests/faulty_file_system.h"
#include "tests/test_session.h"
#include "tests/test_support.h"
#include "toolkit/console.h"
#include "toolkit/files.h"
#include "toolkit/text.h"

namespace fido::test_board {

inline constexpr std::int16_t kOtherNetworkType = 1;

class FidoBoard {
 public:
  explicit FidoBoard(platform::DateTime now = {1993, 2, 4, 13, 5, 9, 0.25})
      : test_session_({.enter = false, .now = now}),
        console_(terminal_, files(),
                 {"KOVA Fido Gateway", "KFIDO", "5.60.01", "4th February 1993"}),
        session_{files(), console_, host_, {}},
        gateway_(session_, 7) {
    std::filesystem::create_directories(Main() / "NET");
    std::filesystem::create_directories(Main() / "AREAS");
    std::filesystem::create_directories(Main() / "OUT");
    test_session_.paths.SetMainDirectory("C:\\KOVA");
    host_.Paths.MainDirectory() = Field("C:\\KOVA");
    host_.Paths.NetworkFilesDirectory() = Field("C:\\KOVA\\NET\\");
    host_.Paths.AreaFilesDirectory() = Field("C:\\KOVA\\AREAS");
    toolkit::WriteField(host_.Settings.record, hostcfg::main_cfg::kBoardNameOffset,
                        hostcfg::main_cfg::kBoardNameWidth, "Harbour Lights BBS");
    files().TraceInto((test_session_.temp.path() / "trace.log").string());
    // Network 1 is the host's own, network 2 a Fido network.
    SetNetworks({kOtherNetworkType, kFidoNetworkType});
    host_.NetworkId = 2;
  }

  static std::string Field(std::string_view path) {
    std::string field(path);
    return toolkit::FitToWidth(field, 40);
  }

  void SetNetworks(std::initializer_list<std::int16_t> types) {
    host_.NetworkTable.assign(1, hostcfg::NetworkEntry{});
    for (std::int16_t type : types) {
      hostcfg::NetworkEntry entry;
      entry.NetworkType = type;
      host_.NetworkTable.push_back(entry);
    }
  }

  std::filesystem::path Main() const { return test_session_.start; }
  std::filesystem::path Net(std::string_view name) const { return Main() / "NET" / name; }
  std::filesystem::path Area(std::string_view name) const { return Main() / "AREAS" / name; }
  std::filesystem::path Out(std::string_view name) const { return Main() / "OUT" / name; }
  std::string Trace() const {
    return std::string(
        toolkit::TraceEntries(testing_support::ReadFile(test_session_.temp.path() / "trace.log")));
  }

  platform::FixedClock& clock() { return test_session_.clock; }
  testing_support::FaultyFileSystem& file_system() { return test_session_.file_system; }
  toolkit::Files& files() { return test_session_.files; }
  platform::MemoryTerminal& terminal() { return terminal_; }
  hostcfg::Host& host() { return host_; }
  hostcfg::Session& session() { return session_; }
  Gateway& gateway() { return gateway_; }

 private:
  testing_support::TestSession test_session_;
  platform::MemoryTerminal terminal_;
  toolkit::Console console_;
  hostcfg::Host host_;
  hostcfg::Session session_;
  Gateway gateway_;
};

// A private message from 2:250/2 to 2:250/101 written on 24 Dec 26, for packet fixtures.
inline StoredMessageHeader Message(std::string from, std::string to, std::string subject) {
  StoredMessageHeader h;
  h.FromUser = std::move(from);
  h.ToUser = std::move(to);
  h.Subject = std::move(subject);
  h.DateTime = std::string("24 Dec 26  06:00:00\0", 20);
  h.OrigNet = 250, h.OrigNode = 2, h.DestNet = 250, h.DestNode = 101;
  h.Attribute = kAttributePrivate;
  return h;
}

// The message as a packet holds it: packed header, the three names with their NULs, the text
// and its NUL.
inline std::string Packed(const StoredMessageHeader& h, std::string_view text) {
  return PackedMessageHeader(h) + h.ToUser + '\0' + h.FromUser + '\0' + h.Subject + '\0' +
         std::string(text) + '\0';
}

// A 16-bit little-endian word, for byte fixtures.
inline std::string Word(int value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

}  // namespace fido::test_board
