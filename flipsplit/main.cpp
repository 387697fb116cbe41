/*
 * Runs flipsplit and returns its status as the exit status.
 */
#include "animation.h"

int main(int argc, char** argv) { return RunFlipsplit(argc, argv); }
