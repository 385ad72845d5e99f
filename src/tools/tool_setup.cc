// The settings, own addresses and options of the sysop's tools.
#include "tools/tool_setup.h"

#include <cstdlib>

#include "platform/console.h"
#include "platform/dir_search.h"
#include "run/config.h"
#include "run/node_params.h"
#include "run/settings.h"

namespace zarn {

namespace {

// Names must match in full: --ver is not taken for --version.
const option_spec* find_long(const std::vector<option_spec>& specs,
                             std::string_view name) {
  for (const option_spec& s : specs)
    if (name == s.name) return &s;
  return nullptr;
}

// A letter of 0 marks an option with a long form only, so it is skipped.
const option_spec* find_letter(const std::vector<option_spec>& specs, char letter) {
  for (const option_spec& s : specs)
    if (s.letter != 0 && s.letter == letter) return &s;
  return nullptr;
}

// What a stage said, on standard error, each line after the program's name.
void tell_captured(const char* program, const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // "Reading Zarn.CFG file" and its dots say nothing here; an error follows them.
    if (line.starts_with("Reading ")) {
      // The search for dots starts at " file", past the dot of Zarn.CFG itself: "Reading Zarn.CFG
      // file...bad line" leaves "bad line". A line with nothing after its dots, or without "
      // file", ends up empty and is dropped.
      size_t dots = line.find_first_of('.', line.find(" file"));
      size_t after =
          dots == std::string::npos ? line.size() : line.find_first_not_of('.', dots);
      line = after == std::string::npos ? std::string() : line.substr(after);
    }
    if (!line.empty()) platform::err("%s: %s\n", program, line.c_str());
    start = end + 1;
  }
}

}  // namespace

// Looks up long names only, as parse_options() stores those whichever form was given.
bool parsed_options::has(std::string_view name) const {
  for (const auto& [n, v] : given)
    if (n == name) return true;
  return false;
}

std::string parsed_options::value(std::string_view name,
                                  const std::string& fallback) const {
  std::string result = fallback;
  for (const auto& [n, v] : given)
    if (n == name) result = v;
  return result;
}

std::vector<std::string> parsed_options::values(std::string_view name) const {
  std::vector<std::string> result;
  for (const auto& [n, v] : given)
    if (n == name) result.push_back(v);
  return result;
}

int parse_options(int argc, char** argv, const std::vector<option_spec>& specs,
                  parsed_options& out, std::string& error) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone - is an operand, and so is everything after --, even a second --, because options_end
    // is tested first.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      out.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    const option_spec* option = nullptr;
    std::string value;
    bool has_value = false;
    if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      size_t eq = name.find('=');
      if (eq != std::string_view::npos) {
        // --name= gives an empty value; has_value tells it from an option without one, so that the
        // next argument is not taken.
        value.assign(name.substr(eq + 1));
        has_value = true;
        name = name.substr(0, eq);
      }
      option = find_long(specs, name);
      if (option == nullptr) {
        error = "unknown option `" + std::string(arg) + "'";
        return -1;
      }
      if (has_value && !option->takes_value) {
        error = "option `--" + std::string(name) + "' takes no value";
        return -1;
      }
    } else {
      // Single letters stand alone: -pc or -sText is refused as unknown.
      if (arg.size() != 2 || (option = find_letter(specs, arg[1])) == nullptr) {
        error = "unknown option `" + std::string(arg) + "'";
        return -1;
      }
    }
    if (option->takes_value && !has_value) {
      if (i + 1 >= argc) {
        error = "option `--" + std::string(option->name) + "' needs a value";
        return -1;
      }
      // The next argument is taken whatever it looks like: -s -p makes the subject "-p", and
      // --file - passes the lone - on.
      value = argv[++i];
    }
    out.given.emplace_back(option->name, value);
  }
  return 0;
}

int load_settings(run_context& ctx, const parsed_options& options, const char* program) {
  std::string said;
  // Output is gathered in `said` until the capture is ended below. That must happen before
  // tell_captured(), whose lines are for the user, and before `said` goes out of scope.
  platform::capture_output(&said);
  if (options.has("config")) {
    read_config(ctx, options.value("config"), true);
  } else {
    // --config wins over ZARN_CONFIG, and an empty variable counts as unset.
    const char* from_env = std::getenv("ZARN_CONFIG");
    if (from_env != nullptr && *from_env != 0)
      read_config(ctx, from_env, true);
    else
      read_config(ctx);
  }
  platform::capture_output(nullptr);
  // ctx.stopped is the sign of a refusal; without it, what was said is dropped.
  if (!ctx.stopped) return 0;
  tell_captured(program, said);
  return -1;
}

int load_own_addresses(run_context& ctx, const char* program) {
  run_settings& s = ctx.settings;
  if (!s.info_path_named && !s.addresses.empty()) {
    use_config_addresses(ctx);
    return 0;
  }
  // With no parameter file named, this point is reached only when there are no address lines
  // either.
  if (!s.info_path_named) {
    platform::err(
        "%s: no own address: Zarn.CFG names no \"address\" and no \"infopath\"\n",
        program);
    return -1;
  }
  std::string said;
  platform::capture_output(&said);
  read_node_params(ctx, s.info_path);
  platform::capture_output(nullptr);
  if (!ctx.stopped) return 0;
  tell_captured(program, said);
  return -1;
}

int check_directory(const std::string& path) {
  // Listing the directory is the test; the names are thrown away.
  std::vector<std::string> names;
  return platform::list_directories(path, names);
}

int take_options(const char* program, const char* help,
                 const std::vector<option_spec>& specs, bool operands, int argc,
                 char** argv, parsed_options& out) {
  std::string error;
  // parse_options() sets `error` on each failure, so an empty one below means that only an operand
  // was in the way.
  if (parse_options(argc, argv, specs, out, error) != 0 ||
      (!operands && !out.operands.empty())) {
    platform::err("%s: %s\nTry `%s --help'.\n", program,
                  error.empty() ? "no operands, please" : error.c_str(), program);
    return 1;
  }
  // Looked at after the parse, so a bad option beside --help is still refused.
  if (out.has("help")) {
    platform::out("%s", help);
    return 0;
  }
  if (out.has("version")) {
    platform::out("%s %s\n", program, ZARN_VERSION);
    return 0;
  }
  return -1;
}

}  // namespace zarn
