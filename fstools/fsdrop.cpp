// fsdrop <service> <host> C|F <cookie/file>: deletes one stored object on a file server and
// prints the request's status code.
#include "fsclient.h"
#include "fstool.h"

int main(int argc, char **argv)
{
    return fstool_main(argc, argv, "fsdrop", fs_delete);
}
