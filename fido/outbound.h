// The Binkley-style outbound a TCP mailer sends from: the folder of each zone, the packet file
// of each node and point by flavour, and the busy flag that keeps two programs off one node's
// files at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fido/gateway.h"
#include "platform/clock.h"
#include "toolkit/host_files.h"

namespace fido {

// How urgently the mailer sends a node's packet: each has its own file extension.
enum class Flavour { kNormal, kCrash, kHold, kDirect, kImmediate };

// "normal", "crash", "hold", "direct" or "immediate".
std::optional<Flavour> ParseFlavour(std::string_view name);

// "zone:net/node" or "zone:net/node.point" and nothing else: zone 1 to 4095 (the outbound
// names a zone in three hexadecimal digits), net, node and point 0 to 32767.
std::optional<FidoAddress> ParseNodeAddress(std::string_view text);

struct OutboundNames {
  std::filesystem::path zone_folder;  // the outbound of the address's zone
  std::filesystem::path folder;       // where its files live: the zone folder or a .pnt folder
  std::filesystem::path packet;       // NNNNnnnn.out, .cut, .hut, .dut or .iut
  std::filesystem::path busy_flag;    // NNNNnnnn.bsy beside it
};

// The names for `to` below `outbound`, the folder of zone `own_zone`; other zones have the
// folder of the same name with ".zzz" (the zone in lower-case hexadecimal) appended, and a
// point's files are 0000pppp.* in its node's NNNNnnnn.pnt folder.
OutboundNames OutboundNamesFor(const std::filesystem::path& outbound, int own_zone,
                               const FidoAddress& to, Flavour flavour);

// A busy flag this program holds; removed when the object goes.
class BusyFlag {
 public:
  BusyFlag(BusyFlag&& other) noexcept;
  BusyFlag& operator=(BusyFlag&&) = delete;
  BusyFlag(const BusyFlag&) = delete;
  ~BusyFlag();

  // Creates the flag, which must not exist, holding this process's number. While another
  // program holds it, tries again until `patience` has passed, calling `check_stop` between
  // tries (it throws to end the wait). A flag whose holder no longer runs on this machine (the
  // process it names is gone, as after a kill -9) is taken over, as a mailer does with a stale
  // flag: removed and made again as ours, with left_by() naming the dead holder, so that the
  // caller finishes or undoes what that run left. A flag that names no process is never taken
  // over. Without success `refusal` says who holds it. A flag that cannot be made for any other
  // reason, also a link or anything but a regular file in its place, is a toolkit::FileError
  // naming it.
  // The waits between tries are the clock's.
  static std::optional<BusyFlag> Take(toolkit::HostFiles host, const platform::Clock& clock,
                                      const std::filesystem::path& path,
                                      std::chrono::milliseconds patience, std::string& refusal,
                                      const std::function<void()>& check_stop = {});

  const std::filesystem::path& path() const { return path_; }
  // The process that left the flag this one took over; 0 when it was made afresh.
  int left_by() const { return left_by_; }
  // One line for the operator about the takeover, empty when there was none.
  std::string TakeoverNote() const;

 private:
  BusyFlag(toolkit::HostFiles host, std::filesystem::path path, int left_by)
      : host_(host), path_(std::move(path)), left_by_(left_by) {}
  toolkit::HostFiles host_;
  std::filesystem::path path_;
  int left_by_;
  bool held_ = true;  // false once moved from
};

// How long a command waits for a node's busy flag before it gives up.
inline constexpr std::chrono::milliseconds kBusyFlagPatience{5000};

}  // namespace fido
