// The command line, the host's path and settings records and the chosen network's directory;
// the network table is hostcfg/network_table.h.
#pragma once

#include <string>
#include <string_view>

#include "hostcfg/host_records.h"
#include "toolkit/console.h"
#include "toolkit/files.h"

namespace hostcfg {

// Everything a stage of a run works with: the file layer, the console and the host records.
struct Session {
  toolkit::Files& files;
  toolkit::Console& console;
  Host& host;
  Net0Keys keys;
};

// Reads NETWORKID= from the command-line tail (all arguments after the program's name, joined
// by blanks), proves the start directory, reads main.cfg and syspaths.cfg and builds the
// network table. Throws toolkit::Fatal with the exact message on a wrong command line or
// start directory.
void ReadHostConfiguration(Session& session, std::string_view command_tail);
// NetworkDirectory := the netdir= value of net.<NetworkId>. The network must be one the board
// has, and its net.<n> must name an existing directory on a mapped drive in a netdir= line
// that fits the 40 characters of the path field; otherwise toolkit::Fatal says what is wrong.
void FindNetworkDirectory(Session& session);

// Whether the current directory is the board's main directory (holds a syspaths.cfg with
// bytes in it), found without a trace entry, so that a run started elsewhere leaves nothing.
// An empty syspaths.cfg is deleted, as the traced existence test does.
bool IsMainDirectory(toolkit::Files& files);
// The same, ending the run with the board's fatal message when it is not, and what was
// missing where: a program calls it before it opens its trace.
void ProveMainDirectory(toolkit::Files& files);
// What a program started outside the main directory misses there, naming the host folder:
// "syspaths.cfg is not in /srv/bbs/c/KOVA".
std::string NotMainDirectoryReason(toolkit::Files& files);
// A file without which a result would be plainly wrong: when it is absent, toolkit::Fatal
// names it and its host path.
void RequireFile(toolkit::Files& files, const std::string& name);

// "<prefix>\<file>" from a path field: the field with one trailing "\" cut, then "\".
std::string PathIn(const std::string& directory_field, std::string_view file_name);

}  // namespace hostcfg
