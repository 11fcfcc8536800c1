/*
 * Passes the command line on and returns ProgramMain's exit code.
 */
#include "app/ProgramBody.h"

int main(int argc, char** argv) { return qv::ProgramMain(argc, argv); }
