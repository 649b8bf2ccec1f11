#include "testing/dropfiles.h"

std::vector<std::string> DoorSysLines(const DoorSysValues& v) {
  return {
      v.port,             // 1 COM port
      v.baud,             // 2 baud rate
      "8",                // 3 data bits
      v.node,             // 4 node
      "Y",                // 5 DTE rate locked
      "Y",                // 6 screen display
      "Y",                // 7 printer
      "Y",                // 8 page bell
      "Y",                // 9 caller alarm
      v.name,             // 10 user name
      "SPRINGFIELD, IL",  // 11 calling from
      "555-555-0100",     // 12 home phone
      "555-555-0199",     // 13 work phone
      "SECRET",           // 14 password
      "100",              // 15 security level
      "12",               // 16 times on
      "03/01/26",         // 17 last date called
      v.seconds,          // 18 seconds left
      v.minutes,          // 19 minutes left
      v.graphics,         // 20 graphics mode
      "24",               // 21 page length
      "N",                // 22 expert mode
      "1,2,3",            // 23 conferences
      "1",                // 24 conference exited from
      "12/31/99",         // 25 expiration date
      "7",                // 26 user record
      "Z",                // 27 default protocol
      "0",                // 28 uploads
      "0",                // 29 downloads
      "0",                // 30 KB downloaded today
      "9999",             // 31 daily KB limit
      "01/01/80",         // 32 birth date
      "C:\\BBS\\",        // 33 main directory
      "C:\\BBS\\GEN\\",   // 34 general directory
      "SYSOP",            // 35 sysop name
      "JOHNNY",           // 36 alias
      "00:05",            // 37 event time
      "Y",                // 38 error-correcting connection
      "N",                // 39 ANSI in NG mode
      "Y",                // 40 record locking
      "7",                // 41 default colour
      "0",                // 42 time credits
      "03/01/26",         // 43 last new-files scan
      "12:00",            // 44 time of this call
      "11:00",            // 45 time of the last call
      "9999",             // 46 daily file limit
      "0",                // 47 files downloaded today
      "0",                // 48 KB uploaded
      "0",                // 49 KB downloaded
      "None",             // 50 comment
      "0",                // 51 doors opened
      "0",                // 52 messages left
  };
}

std::vector<std::string> DorinfoLines(const DorinfoValues& v) {
  return {
      "QUIBBET TEST BBS",  // 1 BBS name
      "SAM",               // 2 sysop first name
      "SYSOP",             // 3 sysop last name
      v.port,              // 4 COM port
      v.baud,              // 5 baud rate, parity, bits
      "0",                 // 6 network
      v.first_name,        // 7 first name
      v.last_name,         // 8 last name
      "SPRINGFIELD, IL",   // 9 city
      v.emulation,         // 10 emulation
      "100",               // 11 security level
      v.minutes,           // 12 minutes left
      "-1",                // 13 FOSSIL in use
  };
}

std::vector<std::string> Door32Lines(const Door32Values& v) {
  return {
      v.comm_type,                 // 1 comm type
      v.handle,                    // 2 comm or socket handle
      v.baud,                      // 3 baud rate
      "Quibbet Test BBS 3.21",     // 4 BBS name and version
      "7",                         // 5 user record number
      v.real_name,                 // 6 real name
      v.alias,                     // 7 alias
      "100",                       // 8 security level
      v.minutes,                   // 9 minutes left
      v.emulation,                 // 10 emulation
      v.node,                      // 11 node
  };
}

std::string JoinLines(const std::vector<std::string>& lines, std::string_view eol) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += eol;
  }
  return out;
}

std::string DoorSysFile(const DoorSysValues& values, std::string_view eol) {
  return JoinLines(DoorSysLines(values), eol);
}

std::string DorinfoFile(const DorinfoValues& values, std::string_view eol) {
  return JoinLines(DorinfoLines(values), eol);
}

std::string Door32File(const Door32Values& values, std::string_view eol) {
  return JoinLines(Door32Lines(values), eol);
}
