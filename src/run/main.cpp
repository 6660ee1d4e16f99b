/*
 * Starts the run; RunSequence ends the process, so main gives no exit code.
 */
#include "run/run.h"

int main(int argc, char** argv) { RunSequence(FirstArgument(argc, argv)); }
