// Reading an ARC archive's directory: whether a bundle holds a file whole.
//
// A run stopped after the archiver had put its packets into the bundle but before they
// were deleted leaves each packet twice: in the bundle and under its temporary name.
// Putting the packet back would send its mail a second time; leaving it out is safe only
// when the bundle is known to hold it whole, which the ARC directory tells: each entry
// gives its name, its original size and the CRC of its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

// The CRC an ARC entry carries of its original bytes (CRC-16, polynomial 0xA001
// reflected, starting at 0), continued from `crc`.
uint16_t arc_crc(const uint8_t* data, size_t size, uint16_t crc = 0);

// True when the ARC archive `bundle` has an entry named as the file part of `file`
// (letters in any case) with the file's size and CRC. False when it has none, when
// either cannot be read, and for an archive that is not an ARC one.
bool arc_holds_file(const std::string& bundle, const std::string& file);

}  // namespace zarn
