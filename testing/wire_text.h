// What a caller's terminal would show of the bytes on its line, for host
// tests to find words in.
#pragma once

#include <string>

namespace door_testing {

// Reads whatever fd has now (or within wait_ms) onto out; false at its end.
bool ReadSome(int fd, std::string& out, int wait_ms);
// What a terminal would show of output, near enough to find words in:
// escape sequences (colours, cursor moves, charset selection) and the
// charset shifts SO and SI left out.
std::string Visible(const std::string& out);
// The data in telnet wire bytes: IAC IAC as one FFh, commands and option
// negotiations (the door sends no sub-negotiation) left out.
std::string TelnetData(const std::string& wire);
// Reads fd onto seen until text shows in it (in its telnet data when
// telnet); false at the line's end or after kWaitSeconds.
bool ReadUntilShown(int fd, std::string& seen, const std::string& text, bool telnet);

}  // namespace door_testing
