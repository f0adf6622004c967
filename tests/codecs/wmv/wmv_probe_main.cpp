// wmv_probe FILE...: prints the sequence header fields and each picture's type and quantiser as
// the WMV decoder's own parsers read them.

#include <cstdio>

#include "tests/support/wmv_probe.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wmv_probe FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        WmvProbe probe = wmv_probe_file(argv[i]);
        std::printf("file %s\n%s", argv[i], wmv_probe_text(probe).c_str());
        if (probe.init_status != 0) status = 1;
    }
    return status;
}
