// fsprobe <service> <host> C|F <cookie/file>: asks a file server whether one stored object
// exists and prints the request's status code (0: it exists).
#include "fsclient.h"
#include "fstool.h"

int main(int argc, char **argv)
{
    return fstool_main(argc, argv, "fsprobe", fs_exists);
}
