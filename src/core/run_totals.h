// What one run did: filled by the subsystems as they work, read for the run log's end
// line and for the exit status.
#pragma once

namespace zarn {

struct run_totals {
  // Messages packed, by the flavour of the packet they went into.
  int packed_normal = 0;  // .OUT
  int packed_crash = 0;   // .CUT
  int packed_hold = 0;    // .HUT
  int packed_direct = 0;  // .DUT
  int files_renamed = 0;  // outbound files renamed (flavour changes, leave, send, docm)
  int bundles_made = 0;   // archiver runs that made or added to a bundle
  // Failures that left work undone: a message not packed or not disposed of, a failed
  // rename, a failed archiver, a file that could not be created. Any makes the exit
  // status 2 at the end of an otherwise normal run.
  int failures = 0;

  // One message packed into a packet of `flavour` ('O', 'C', 'H' or 'D').
  void count_packed(char flavour) {
    switch (flavour) {
      case 'C':
        ++packed_crash;
        break;
      case 'H':
        ++packed_hold;
        break;
      case 'D':
        ++packed_direct;
        break;
      default:
        ++packed_normal;
        break;
    }
  }
  int packed() const {
    return packed_normal + packed_crash + packed_hold + packed_direct;
  }
};

}  // namespace zarn
