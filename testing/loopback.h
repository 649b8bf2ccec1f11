// Loopback sockets for host tests: listeners on free ports, connections
// that wait for a listener, and who listens where. Every wait in the host
// tests is bounded by kWaitSeconds on NowMs's clock.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace door_testing {

constexpr int kWaitSeconds = 20;

std::int64_t NowMs();

// A socket listening on a free loopback port, which it puts in port; -1
// when none can be had. Another listener on that port then fails.
int ListenOnLoopback(int& port);
// Connects to 127.0.0.1:port, trying again while nobody listens yet; up to
// kWaitSeconds. -1 when nobody ever listens. A receive buffer size, when
// given, is set before connecting.
int ConnectWhenListening(int port, int receive_buffer = 0);
// A connected pair of TCP sockets on the loopback address: the caller's
// end (with a receive buffer of that size, when given) and the BBS's end.
// Neither closes on exec.
bool TcpPair(int& caller, int& bbs, int caller_receive_buffer = 0);
// A loopback port nobody holds right now, for a listener to take. Another
// may take it first: a port for a listener is taken with ListenOnLoopback,
// or given to the door by DoorProcess, which makes sure it is the door
// that listens there.
int UnusedPort();
// A socket bound to a loopback port that nobody listens on for as long as
// the socket is open (a connection there is refused, and no listener can
// take the port); -1 when none can be had.
int PortNobodyListensOn(int& port);
// Whether process pid, or one below it, holds a socket listening on the
// TCP port.
bool ListensOn(pid_t pid, int port);

}  // namespace door_testing
