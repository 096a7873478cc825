/*
 * Passes the command line unchanged to CliMain, whose result becomes the exit status.
 */
#include "cli_main.h"

int main(int argc, char** argv) {
    return CliMain(argc, argv);
}
