// The page a browser caller gets at "/": a terminal in the page (Debian's node-xterm, read from
// where Debian installs it and put into the one page, so that a call costs the browser a single
// request besides the call itself), sized 80x25 and then fitting the window, that calls
// "/call" over a WebSocket: keys go out as UTF-8 in binary frames, the board's bytes come in
// the same way, and each new size of the window goes out as "resize COLUMNS ROWS".
#pragma once

#include <filesystem>
#include <string>

#include "toolkit/host_files.h"

namespace line::serve {

// Where Debian's node-xterm puts its modules.
inline constexpr const char* kXtermFolder = "/usr/share/nodejs/xterm/lib";

// Makes the page from the modules in `xterm`; false and `error` (the file and what is wrong)
// when they are not there.
bool MakeCallerPage(toolkit::HostFiles host, const std::filesystem::path& xterm,
                    const std::string& title, std::string& page, std::string& error);

}  // namespace line::serve
