// STUB
#include "run/settings.h"
namespace zarn {
const char* const ZARN_VERSION = ZARN_VERSION_TEXT;
void normalize_file_path(std::string&) {}
void normalize_dir_path(std::string&) {}
int16_t read_zone_number(std::string_view) { return 0; }
void show_banner() {}
void write_usage() {}
void write_build_info() {}
void write_settings_report(const run_settings&) {}
}  // namespace zarn
