#pragma once

// The whole of korvex-cli but main(): reads the command line, runs the
// engine over each input in order, and gives the status to exit with. May
// end the process by re-raising an interrupt that stopped it.
int CliMain(int argc, char** argv);
