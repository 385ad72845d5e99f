// Settings: switches, path normalisation, the usage text and the reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"

namespace zarn {

extern const char* const ZARN_VERSION;

// Word-by-word capitalisation of a path, in place.
void normalize_file_path(std::string& path);
// Adds a trailing backslash (when the text is not empty, begins above a blank and does
// not end in a backslash or a slash), then normalize_file_path.
void normalize_dir_path(std::string& path);

// A decimal number as -z reads it: blanks and tabs, one sign, digits; 16-bit wrap.
int16_t read_zone_number(std::string_view text);

// Stores `value` in the path setting `field`, normalised as a directory or a file path.
// 0, or -1 with the field unchanged when the result does not fit its 79 characters.
int set_path_setting(std::string& field, std::string_view value, bool directory);
// "Path too long for %s: %s\n" with the setting's name and the value as given.
void report_long_path(const char* name, std::string_view value);

void show_banner();
void write_usage();
// --help: every switch and long option, one line each.
void write_help();
void write_build_info();
void write_settings_report(const run_settings& settings);

}  // namespace zarn
