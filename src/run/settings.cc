// Settings: path normalisation, the zone number, the usage text and the reports.
#include "run/settings.h"

#include <cstdint>

#include "core/text.h"
#include "platform/console.h"

namespace zarn {

// Turns the values of paths and zones into settings and prints the banner, the usage and help
// texts and the reports. A path is normalised first, then measured, and stored only if it fits;
// the caller reports one that does not. The texts are tables written line by line, while the
// settings report reads the finished settings and changes nothing. The version string is shared
// with the run log's first line.
const char* const ZARN_VERSION = ZARN_VERSION_TEXT;

namespace {

const char* const RIGHTS_NOTICE =
    "Copyright (C) 2026 the Zarn authors, GPL-2.0-or-later, no warranty";

// Only ASCII letters and digits count, whatever the locale. A dot, a separator, an underscore or a
// byte above 127 ends a word, so the letter after it becomes a capital.
bool is_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// write_usage ends every entry with a newline, so an entry that ends in its own leaves an empty
// line after it.
const char* const USAGE_LINES[] = {
    "Creates `.OUT' and `.FLO' files for outbound matrix traffic. Certain preset",
    "data can be specified in the ZARN.CFG file (indicated by \"+'s\" below)\n",
    "     USAGE: Zarn -iINFOPATH  -mMESSAGEPATH  -hHOLDPATH -pPRESCANPATH",
    "                 -cROUTEFILE -sCHAR -zZONE -f -n -o -q\n",
    "         CHAR .......... a single character for this schedule tag",
    "       + INFOPATH ...... the Velmo .PRM file to use for network information",
    "       + MESSAGEPATH ... the sub-directory containing outbound messages",
    "       + HOLDPATH ...... the sub-directory for the OUT/FLO files",
    "       + PRESCANPATH ... the file with routing information to be used",
    "                         before message scanning takes place",
    "       + ROUTEFILE ..... the file with routing information",
    "       + ZONE .......... the zone number for our zone",
    "         -f tells Zarn to make all 'no-send' packets normal again",
    "       + -n tells Zarn not to forward messages from other nodes",
    "       + -o tells Zarn to use the old .MO? extensions and not .TU1, etc.",
    "       + -a tells Zarn to use pkarc instead of arca",
    "       + -g tells Zarn to gate route interzone messages",
    "         -q tells Zarn to run quietly (and marginally faster).\n",
    "EXAMPLE: Zarn -iVelmo.Prm -mD:\\NET -hC:\\Velmo\\Outbound -cMatrix.Ctl -d -z1 -n",
};

// The text is kept by hand beside handle_switch and read_long_options: a switch or exit status
// changed there has to be changed here too.
const char* const HELP_LINES[] = {
    "Usage: zarn [SWITCH]... [OPTION]...",
    "Packs the stored netmail (*.MSG) of the message directory into packets in the",
    "outbound, then runs the route file's section for the schedule letter of -s.",
    "A switch is one letter, its value written right after it (-sA, -hOUT);",
    "Zarn.CFG in the working directory presets most of them.",
    "",
    "  -iFILE             the Velmo .PRM parameter file, for our own addresses",
    "  -mDIR              the message directory (*.MSG)",
    "  -hDIR              the outbound (hold) directory of our zone",
    "  -pFILE             a route file run before packing (prescan)",
    "  -cFILE             the route file run after packing",
    "  -sCHAR             the schedule letter of the route file's section to run",
    "  -zZONE             our zone",
    "  -f                 make the no-send files of the outbound sendable first",
    "  -n                 pack only mail written here, forward none",
    "  -o                 old-style .MO? ARCmail names",
    "  -a                 make ARCmail with PKARC instead of ARCA",
    "  -g                 gate-route interzone mail",
    "  -k                 keep packed messages, listing them in .PMS files",
    "  -d                 accepted for old batch files; no date conversion",
    "  -q                 quiet: no settings report",
    "  -?                 the build report",
    "      --check        check the set-up (files, lines, paths), run nothing",
    "      --config=FILE  read FILE instead of Zarn.CFG (also --config FILE)",
    "      --log-only     the console's text to the log only; failures also to stderr",
    "      --help         this text",
    "      --version      the banner and the build report",
    "",
    "ZARN_CONFIG in the environment names the configuration file without --config.",
    "Exit status: 0 when the route file was read through; 1 after an error that",
    "stopped the run; 2 when the run went to its end after a failure that left work",
    "undone; 3 when another run held the outbound for longer than locktimeout.",
    "The manual: man zarn",
};

// The word brings its own trailing blank, so the formats have none between it and the verb, and
// the sentence reads right with either result.
const char* not_unless(bool holds) { return holds ? "" : "not "; }

}  // namespace

// Capitalises each word and lowers the rest of it, in place and without changing the length:
// "c:\VELMO\out.flo" becomes "C:\Velmo\Out.Flo". A digit counts as part of a word, so "a1B"
// becomes "A1b".
void normalize_file_path(std::string& path) {
  bool after_word = false;
  for (char& ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    ch = after_word ? ascii_lower(ch) : ascii_upper(ch);
    after_word = is_word_char(c);
  }
}

// Makes a directory ready to have a file name appended directly, as the run lock's name is to the
// hold path: "out" becomes "Out\". An empty path, or one that starts with a blank or control
// character, gets no separator.
void normalize_dir_path(std::string& path) {
  // A trailing slash, natural on Linux, is the path's separator as a backslash is.
  if (!path.empty() && static_cast<unsigned char>(path.front()) > ' ' &&
      path.back() != '\\' && path.back() != '/')
    path.push_back('\\');
  normalize_file_path(path);
}

int16_t read_zone_number(std::string_view text) {
  return read_decimal(text, 0, blanks::space_tab, true).as_int16();
}

// Works on a copy, so that on -1 the field keeps the value it had, such as the one from the
// configuration file.
int set_path_setting(std::string& field, std::string_view value, bool directory) {
  std::string path(value);
  if (directory)
    normalize_dir_path(path);
  else
    normalize_file_path(path);
  // The length is taken after normalising, so an added separator counts: a directory of exactly
  // PATH_FIELD_MAX characters without one is refused.
  if (path.size() > PATH_FIELD_MAX) return -1;
  field = std::move(path);
  return 0;
}

void report_long_path(const char* name, std::string_view value) {
  // A string_view need not end in a zero byte, so the length goes along as the precision, which
  // printf formats take as an int.
  platform::print_failure("Path too long for %s: %.*s\n", name,
                          static_cast<int>(value.size()), value.data());
}

void show_banner() { platform::err("Zarn [%s] - %s\n", ZARN_VERSION, RIGHTS_NOTICE); }

void write_usage() {
  for (const char* line : USAGE_LINES) platform::out("%s\n", line);
}

void write_help() {
  for (const char* line : HELP_LINES) platform::out("%s\n", line);
}

void write_build_info() {
  // The compiler pads a one-digit day with a blank ("Jan  5 2026"); the report wants
  // two digits.
  char date[] = __DATE__;
  // Index 4 is the first place of the day, after the month's three letters and a blank: "Jan  5
  // 2026" becomes "Jan 05 2026". The array is a copy, since a string literal must not be written
  // to.
  if (date[4] == ' ') date[4] = '0';
  platform::out("\nZarn Version %s\n", ZARN_VERSION);
  platform::out("Compiled at node %s\n", ZARN_BUILD_NODE_TEXT);
  platform::out("Compile Timestamp: %s  %s\n", date, __TIME__);
}

void write_settings_report(const run_settings& s) {
  // The line is left open here: quiet mode ends it with a bare newline and prints nothing more,
  // and the full report carries on with "with".
  if (s.schedule != 0) platform::out("Zarn processing schedule '%c' ", s.schedule);
  if (s.quiet) {
    platform::out("\n");
    return;
  }
  platform::out("with\n");
  platform::out("Info path:    %s\n", s.info_path.c_str());
  platform::out("Message path: %s\n", s.message_path.c_str());
  platform::out("Hold path:    %s\n", s.hold_path.c_str());
  platform::out("Route file:   %s\n", s.route_file.c_str());
  platform::out("Zarn will %snormalize the holding area first\n",
                not_unless(s.normalize_first));
  // The setting is stored as a prohibition but the sentence is about forwarding, so it is negated:
  // with -n the report says "will not forward".
  platform::out("Zarn will %sforward messages for other systems\n",
                not_unless(!s.no_forward));
  platform::out("Zarn will %suse old style ARCmail names\n",
                not_unless(s.old_arcmail_names));
  platform::out("Zarn will %sgate route interzone messages\n", not_unless(s.gate_route));
  platform::out("Zarn will use %s to pack ARCmail\n", s.use_pkarc ? "pkarc" : "arca");
}

}  // namespace zarn
