// fsd: the test bed's file-server daemon. `fsd SERVICE [ADDRESS]` listens for TCP connections
// on SERVICE (a service name or a decimal port, resolved as the file-server library resolves
// it) at ADDRESS (an IPv4 address or a host name; every address when left out), and serves
// every connection in a forked child of its own: it receives one Request, lets the library's
// request handler serve it on that connection, sends the final Response and ends the
// connection. The library reads its settings from the file that FILESERVER names.
//
// Standard output gets one line "fsd: listening on ADDRESS port PORT" once the daemon accepts
// connections. Standard error gets one line per child that ended by a signal or with a status
// other than 0, and per connection refused because too many were being served. SIGTERM ends
// the daemon: it stops listening, ends the children still serving (each closes its connections
// abortively, so every peer sees the end at once, stops at its next interrupted call whatever
// it was reading, and breaks off its exchange as a failure, so a target that it created is
// removed and nothing is named) and exits with 0. Exit status 1 after a usage or
// start-up error.
#pragma once

// Connections served at the same time; beyond it a new connection is closed unserved, which
// bounds a forwarding loop between servers that do not recognise their own name.
constexpr int FSD_MAX_CHILDREN = 64;

// Longest wait of a child for a peer on one receive or send, in seconds, on each of its
// connections (the requester's and a forwarded one): a peer that goes silent in the middle of
// a record, or a server that accepts a forwarded request and never answers, cannot hold a
// child for ever. The child then ends as for an idle requester.
constexpr int FSD_PEER_IDLE_SECONDS = 60;

// Test setting only: an environment variable whose positive decimal value replaces
// FSD_PEER_IDLE_SECONDS, so that a test of the limit runs in seconds. No deployment sets it.
constexpr const char *FSD_TEST_IDLE_VARIABLE = "FSD_TEST_IDLE_SECONDS";

// Descriptors below this that a child, told to end, looks at for sockets of its own to close:
// far more than the daemon's few and the few that one exchange opens.
constexpr int FSD_CHILD_FDS = 1024;

// Pending connections that the listening socket queues.
constexpr int FSD_LISTEN_BACKLOG = 64;
