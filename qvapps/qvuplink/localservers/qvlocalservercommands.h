// The engine's two local web servers: "-webserver", a test server that
// answers every request with a fixed page, and "-ssowebserver", the
// single-sign-on answer server another program starts for a sign-in.
#pragma once

class QvUplinkRun;

// "-webserver <port> [<address>]": listens on the port of the loopback
// interface, or of the IPv4 address given ("0.0.0.0" for every interface),
// and answers requests one after the other without end. Exit code 1 for a
// port below 1 or text that is no number, a socket that cannot be opened, or
// a failed accept.
int QvWebServerCommand(QvUplinkRun& run);

// "-ssowebserver <port file> <result file> [<state>]": runs the answer
// server (only a redirect carrying the state is accepted when one is
// given). Exit code 0 whatever its outcome; the caller reads the two files.
int QvSsoWebServerCommand(QvUplinkRun& run);

// The two halves of "-webserver", for tests: the listening socket (0 after
// the failure answer was given) and one round of the loop (a wait of up to
// five seconds, then at most one request answered). False when accept
// failed: the server must end.
int QvOpenWebServerSocket(QvUplinkRun& run, int* port);
bool QvServeOneWebServerRound(QvUplinkRun& run, int socket, int port);
