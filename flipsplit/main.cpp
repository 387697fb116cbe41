/*
 * Sets up descriptors and signals before RunFlipsplit handles the command line.
 */
#include "animation.h"
#include "frame_files.h"

int main(int argc, char** argv) {
  PrepareFrameFiles();
  return RunFlipsplit(argc, argv);
}
