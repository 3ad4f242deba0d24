// The list of stored messages that export hands to pack: a text file of host paths, one a
// line. export --list adds its messages to it; pack --outbound --list packs what it names and,
// once the packet is in place, takes them off it. Every change replaces the list whole through
// a copy beside it, which also keeps two changes from crossing: the second waits its turn.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "toolkit/host_files.h"

namespace fido {

// The lines of the list; an absent list holds none. A link in its place is refused.
std::vector<std::string> ReadMessageList(toolkit::HostFiles host,
                                         const std::filesystem::path& list);

// Adds the lines the list does not hold yet at its end; an absent list is made. A change another
// run is making is waited for on `clock`, a few seconds at most.
void AppendToList(toolkit::HostFiles host, const platform::Clock& clock,
                  const std::filesystem::path& list, const std::vector<std::string>& lines);

// Takes those lines off the list, keeping the others in their order.
void RemoveFromList(toolkit::HostFiles host, const platform::Clock& clock,
                    const std::filesystem::path& list, const std::vector<std::string>& lines);

}  // namespace fido
