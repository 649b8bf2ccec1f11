#include "testing/dropfiles.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace {

using Named = std::vector<std::pair<std::string_view, const std::optional<std::string>*>>;

// The lines of testing/dropfiles/<name>: each a value, or {key=ordinary
// value} for one a test may set, then the line's meaning after "  #".
std::vector<std::string> FromTemplate(const std::string& name, const Named& values) {
  const std::string path = std::string(QUIBBET_SOURCE_DIR) + "/testing/dropfiles/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
    std::abort();
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find("  #"));
    line.erase(line.find_last_not_of(' ') + 1);
    const std::size_t eq = line.find('=');
    if (line.size() > 2 && line.front() == '{' && line.back() == '}' && eq != std::string::npos) {
      const std::string_view key = std::string_view(line).substr(1, eq - 1);
      std::string value = line.substr(eq + 1, line.size() - eq - 2);
      for (const auto& [k, v] : values)
        if (k == key && v->has_value()) value = **v;
      line = value;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::vector<std::string> DoorSysLines(const DoorSysValues& v) {
  return FromTemplate("DOOR.SYS", {{"port", &v.port},
                                   {"baud", &v.baud},
                                   {"node", &v.node},
                                   {"name", &v.name},
                                   {"seconds", &v.seconds},
                                   {"minutes", &v.minutes},
                                   {"graphics", &v.graphics}});
}

std::vector<std::string> DorinfoLines(const DorinfoValues& v) {
  return FromTemplate("DORINFO1.DEF", {{"port", &v.port},
                                       {"baud", &v.baud},
                                       {"first_name", &v.first_name},
                                       {"last_name", &v.last_name},
                                       {"emulation", &v.emulation},
                                       {"minutes", &v.minutes}});
}

std::vector<std::string> Door32Lines(const Door32Values& v) {
  return FromTemplate("DOOR32.SYS", {{"comm_type", &v.comm_type},
                                     {"handle", &v.handle},
                                     {"baud", &v.baud},
                                     {"real_name", &v.real_name},
                                     {"alias", &v.alias},
                                     {"minutes", &v.minutes},
                                     {"emulation", &v.emulation},
                                     {"node", &v.node}});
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
