// fsprobe: asks a file server through the file-server library whether one stored object, named
// by a cookie or by a plain path, exists, and prints the request's status code as its only
// report. Exit status: 1 after the usage line; after a request 0 when the status was 0 (the
// object exists) and the status line reached standard output, else 1.
#pragma once

// Number of arguments after the program's name: service, host, type letter, object.
constexpr int FSPROBE_ARGS = 4;
