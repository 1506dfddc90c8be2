// What fsdrop and fsprobe share: the command line "<service> <host> C|F <cookie/file>", one
// request through the file-server library, and the status code as the only report.
// Exit status: 1 after the usage line; after a request 0 when the status was 0 and the status
// line reached standard output, else 1.
#pragma once

// Number of arguments after the program's name: service, host, type letter, object.
constexpr int FSTOOL_ARGS = 4;

// A request of the library: fs_delete or fs_exists.
using FsToolRequest = int (*)(const char *service, const char *host, int type, const char *obj);

// Runs the tool: checks the arguments (usage line with argv[0], or `name` when there is
// none), sends `request` and prints its status. Returns the exit status.
int fstool_main(int argc, char **argv, const char *name, FsToolRequest request);
