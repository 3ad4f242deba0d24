/*
 * Opens wires from made-up environments and checks the error words or the bytes that pass. A
 * listening wire does not return until it has a caller, so the notice callback itself connects one
 * over local TCP. The closing test moves a clock by hand while another thread destroys the wire,
 * and the last test uses a real temporary file.
 */
#include "line/wire_setting.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <future>
#include <map>

#include "pc/pc_test_support.h"
#include "pc/stream_connection.h"
#include "tests/tcp_caller.h"

namespace line {
namespace {

using platform::DosPaths;
using platform::FileDescriptor;
using pc::ReceiveSome;
using pc::Wire;
using testing_support::TcpCaller;
using namespace std::chrono_literals;
using namespace std::string_literals;

DosPaths::Environment Settings(std::map<std::string, std::string> values) {
  // The map is captured by value, so the returned function stays good after the argument is gone.
  // A missing name gives nothing, which is distinct from a variable set to an empty string.
  return [values](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

void Ignore(std::string_view) {}

// At file scope it outlives the wires timed on it, as OpenWire demands.
const platform::SystemClock kHostClock;

TEST(WireSettingTest, BadOrMissingSettingsNameTheVariable) {
  struct Case {
    std::map<std::string, std::string> environment;
    const char* expected;
  } cases[] = {
      {{}, "KOVA_COM2: not set"},
      {{{"KOVA_COM2", ""}}, "KOVA_COM2: not set"},
      {{{"KOVA_COM2", "modem"}}, "KOVA_COM2: \"modem\" is not a wire"},
      {{{"KOVA_COM2", "telnet:127.0.0.1:23"}}, "KOVA_COM2: \"telnet:127.0.0.1:23\" is not a wire"},
      {{{"KOVA_COM2", "tcp-listen:2323"}}, "KOVA_COM2: \"tcp-listen:2323\" needs HOST:PORT"},
      {{{"KOVA_COM2", "tcp-listen:127.0.0.1:99999"}},
       "KOVA_COM2: \"tcp-listen:127.0.0.1:99999\" needs HOST:PORT with a port from 0"},
      {{{"KOVA_COM2", "telnet-listen:127.0.0.1:-1"}},
       "KOVA_COM2: \"telnet-listen:127.0.0.1:-1\" needs"},
      {{{"KOVA_COM2", "telnet-listen:127.0.0.1:23x"}},
       "KOVA_COM2: \"telnet-listen:127.0.0.1:23x\" needs"},
      {{{"KOVA_COM2", "tcp-connect:127.0.0.1:0"}},
       "KOVA_COM2: \"tcp-connect:127.0.0.1:0\" needs HOST:PORT with a port from 1"},
      {{{"KOVA_COM2", "tcp-listen:no.such.host.invalid:23"}},
       "KOVA_COM2: cannot resolve \"no.such.host.invalid\""},
      {{{"KOVA_COM2", "telnet-connect:no.such.host.invalid:23"}},
       "KOVA_COM2: cannot resolve \"no.such.host.invalid\""},
      {{{"KOVA_COM2", "tcp-connect:localhost"}}, "KOVA_COM2: \"tcp-connect:localhost\" needs"},
      {{{"KOVA_COM2", "/nonexistent/ttyS9"}}, "KOVA_COM2: cannot open /nonexistent/ttyS9"},
  };
  for (const Case& c : cases) {
    WireChoice choice = OpenWireForPort(2, Settings(c.environment), kHostClock, Ignore);
    EXPECT_FALSE(choice.wire);
    // Only the beginning is compared, because the system's own words may follow it, as after
    // "cannot open /nonexistent/ttyS9".
    EXPECT_EQ(choice.error.rfind(c.expected, 0), 0u) << choice.error;
  }
}

TEST(WireSettingTest, LoopbackEchoes) {
  WireChoice choice = OpenWireForPort(4, Settings({{"KOVA_COM4", "loopback"}}), kHostClock, Ignore);
  ASSERT_TRUE(choice.wire) << choice.error;
  ASSERT_TRUE(choice.wire->Transmit('e'));
  EXPECT_EQ(choice.wire->Receive(), 'e');
}

// The wire is timed on the program's clock: going while its caller stays on, it waits for the
// caller to go until that clock has passed the closing time, then goes anyway.
TEST(WireSettingTest, ListeningWiresTellWhereTheyWaitThenTakeTheCaller) {
  struct Case {
    const char* setting;
    // A std::string with its length, since the telnet greeting holds zero bytes; a C string would
    // end at the first. The raw wire must send nothing.
    std::string caller_sees;  // before anything is sent
  } cases[] = {
      {"tcp-listen:127.0.0.1:0", ""},
      {"telnet-listen:127.0.0.1:0",
       "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x1f"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::unique_ptr<TcpCaller> caller;
    // Runs inside OpenWireForPort, when the socket already listens but the wait has not begun. The
    // digits after the last colon are the port really taken, not the 0 of the setting. The caller
    // is kept outside the callback so that it stays connected for the rest of the case.
    auto notice = [&caller](std::string_view text) {
      std::string port(text.substr(text.rfind(':') + 1));
      caller = std::make_unique<TcpCaller>(static_cast<std::uint16_t>(std::stoi(port)));
    };
    // Declared before the choice, so it is destroyed after the wire that uses it.
    platform::ManualClock clock;
    WireChoice choice = OpenWireForPort(2, Settings({{"KOVA_COM2", c.setting}}), clock, notice);
    ASSERT_TRUE(choice.wire) << choice.error;
    ASSERT_TRUE(caller && caller->connected());
    EXPECT_TRUE(choice.wire->Lines().carrier);
    EXPECT_EQ(caller->Read(c.caller_sees.size(), 2s), c.caller_sees);
    caller->Type("hi");
    EXPECT_EQ(ReceiveSome(*choice.wire, 2), "hi");
    // Destroying the wire blocks while the caller is on, so it happens on another thread and
    // leaves this one free to watch and to move the clock.
    auto going = std::async(std::launch::async, [&choice] { choice.wire.reset(); });
    // These 100 ms are real time, while the wire's clock stands still, so the wire must not have
    // gone yet.
    EXPECT_EQ(going.wait_for(100ms), std::future_status::timeout) << "the caller is still on";
    clock.Advance(pc::StreamConnection::kClosingTime);
    ASSERT_EQ(going.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(caller->HungUp());
  }
}

TEST(WireSettingTest, PlainFileIsNotASerialDevice) {
  // mkstemp writes the chosen name over the six X's, so this has to be a writable array.
  char name[] = "/tmp/kova-wire-XXXXXX";
  FileDescriptor file(::mkstemp(name));
  // The path passes the setting check by its slash; the refusal comes from opening it.
  WireChoice choice = OpenWire("KOVA_COM3", name, kHostClock, Ignore);
  EXPECT_FALSE(choice.wire);
  EXPECT_EQ(choice.error, "KOVA_COM3: " + std::string(name) + " is not a serial device");
  ::unlink(name);
}

}  // namespace
}  // namespace line
