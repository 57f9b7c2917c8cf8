#pragma once
// --help for a person and for help2man: each value named (FILE, PORT, CHIP) and nothing else beside
// the option, and a subcommand's help also lists the global options, which may come before or after
// the subcommand.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

class HelpFormat final : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    const CLI::App* parent = app->get_parent();
    if (mode != CLI::AppFormatMode::Normal || !parent) return Formatter::make_help(app, name, mode);
    std::string out = make_description(app);
    out += "Usage: " + parent->get_name() + " [GLOBAL OPTIONS] " + app->get_name() + " [OPTIONS]\n";
    out += make_groups(app, mode);
    const std::vector<const CLI::Option*> globals = parent->get_options([parent](const CLI::Option* option) {
      return option->nonpositional() && !option->get_group().empty() && option != parent->get_help_ptr() &&
             option != parent->get_version_ptr();
    });
    out += make_group("Global options", false, globals);
    // A subcommand takes its parent's footer unless it has its own.
    if (app->get_footer() != parent->get_footer()) out += "\n" + make_footer(app);
    return out;
  }

  // The value's name alone: what an option needs or excludes, its description says.
  std::string make_option_opts(const CLI::Option* option) const override {
    const std::string value = option->get_type_name();
    if (option->get_type_size() == 0 || value.empty()) return std::string();
    return option->get_expected_min() == 0 ? "[=" + value + "]" : " " + value;
  }
};
