// korvex-cli with its system calls failing as KORVEX_FAULTS says (read by
// fault_calls::ParseScript: "write=ENOSPC", "close=EIO-once", ...), for the
// tests that run the whole program, prompt and all, on a failing disk.

#include <cstdio>
#include <cstdlib>

#include "cli_main.h"
#include "fault_calls.h"

int main(int argc, char** argv) {
    if (const char* faults = std::getenv("KORVEX_FAULTS")) {
        fault_calls::Script script;
        if (!fault_calls::ParseScript(faults, script)) {
            std::fprintf(stderr, "KORVEX_FAULTS: cannot read \"%s\"\n", faults);
            return 125;
        }
        fault_calls::Install(script);
    }
    return CliMain(argc, argv);
}
