// What the sysop's tools share with zarn: the settings of Zarn.CFG, the own addresses,
// and GNU-style options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

namespace zarn {

// One option a tool takes: "--name", "-x" when `letter` is set, with a value when
// `takes_value` ("--name VALUE", "--name=VALUE", "-x VALUE").
struct option_spec {
  const char* name;
  char letter;
  bool takes_value;
};

struct parsed_options {
  std::vector<std::pair<std::string, std::string>> given;  // name and value, in order
  std::vector<std::string> operands;                       // the other arguments
  bool has(std::string_view name) const;
  // The last value given for `name`; `fallback` when it was not given.
  std::string value(std::string_view name, const std::string& fallback = "") const;
  std::vector<std::string> values(std::string_view name) const;
};

// Reads the arguments after the program name. "--" ends the options. 0, or -1 with
// `error` saying what was wrong ("unknown option `--x'").
int parse_options(int argc, char** argv, const std::vector<option_spec>& specs,
                  parsed_options& out, std::string& error);

// Reads the options of `program` as parse_options() does, and takes those every tool
// has: --help prints `help`, --version the version. -1 to go on with `out`; otherwise
// the exit status: 0 after --help or --version, 1 after a bad option or, unless
// `operands`, an operand (said on standard error, with a pointer to --help).
int take_options(const char* program, const char* help,
                 const std::vector<option_spec>& specs, bool operands, int argc,
                 char** argv, parsed_options& out);

// Reads Zarn.CFG (or the file --config names, or ZARN_CONFIG) into ctx.settings
// without a word on the console. -1 when it is refused: its messages then go to
// standard error, after "<program>: ".
int load_settings(run_context& ctx, const parsed_options& options, const char* program);

// Loads ctx.own as zarn does: Zarn.CFG's "address" lines unless a parameter file is
// named, else the parameter file. -1 (messages on standard error) when that fails.
int load_own_addresses(run_context& ctx, const char* program);

// A directory path the settings give, checked: 0 when it names a directory that can be
// read, -1 otherwise.
int check_directory(const std::string& path);

}  // namespace zarn
