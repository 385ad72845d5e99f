// The entry point and the run sequence.
#pragma once

namespace zarn {

// Runs Zarn with the command line; returns the exit status.
int zarn_main(int argc, char** argv);

}  // namespace zarn
