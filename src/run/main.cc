// The program entry: forwards to zarn_main.
#include "run/run.h"

int main(int argc, char** argv) { return zarn::zarn_main(argc, argv); }
