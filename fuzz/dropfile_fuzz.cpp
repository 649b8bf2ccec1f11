// DOOR.SYS, DORINFO1.DEF and DOOR32.SYS readers on arbitrary file contents.
#include "driver/doorstate.h"
#include "driver/dropfile.h"
#include "fuzz/fuzz_util.h"
#include "testing/sim_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SimSession session;
  session.ResetMachine();
  session.Boot();
  const std::string_view content = AsText(data, size);
  session.WriteFile("DOOR.SYS", content);
  session.WriteFile("DORINFO1.DEF", content);
  session.WriteFile("DOOR32.SYS", content);
  ReadDoorSys("");
  FUZZ_CHECK(DoorState.LastError == 0);
  FUZZ_CHECK(DoorState.RealName.size() <= 35 && DoorState.Alias == DoorState.RealName);
  FUZZ_CHECK(DoorState.Emulation <= 1);
  FUZZ_CHECK(DoorState.ComPort >= 0 && DoorState.ComPort <= 9);
  if (DoorState.ComPort == 0) FUZZ_CHECK(DoorState.BaudRate == 0);
  ReadDorinfo("");
  FUZZ_CHECK(DoorState.LastError == 0);
  FUZZ_CHECK(DoorState.RealName.size() <= 35 && DoorState.Alias == DoorState.RealName);
  ReadDoor32Sys("");
  FUZZ_CHECK(DoorState.LastError == 0);
  FUZZ_CHECK(DoorState.RealName.size() <= 35 && DoorState.Alias.size() <= 35);
  FUZZ_CHECK(DoorState.RealName.empty() == DoorState.Alias.empty());
  FUZZ_CHECK(DoorState.Emulation <= 2);
  FUZZ_CHECK(DoorState.ComPort == 0 || DoorState.ComPort == 1);
  FUZZ_CHECK((DoorState.ComPort == 0) == (DoorState.BaudRate == 0));
  FUZZ_CHECK(DoorState.BaudRate >= 0);
  FUZZ_CHECK(session.sim.hand_overs.size() <= 1);
  return 0;
}
