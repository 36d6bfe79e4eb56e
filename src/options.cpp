#include "options.h"

#include <algorithm>
#include <expected>
#include <ostream>
#include <vector>

#include "option_values.h"
#include "quoted_text.h"

namespace tf {
namespace {

// What stops parsing: an error line, or a request for help.
struct Stop {
  std::string line;
  bool help_requested = false;
};
using Step = std::expected<void, Stop>;

std::unexpected<Stop> Reject(std::string line) { return std::unexpected(Stop{std::move(line)}); }
std::unexpected<Stop> HelpRequested() { return std::unexpected(Stop{{}, true}); }

bool IsSwitch(const OptionSpec& option) {
  return std::holds_alternative<bool Settings::*>(option.target) ||
         std::holds_alternative<std::optional<bool> Settings::*>(option.target);
}

// Settings whose value is checked when set; their text is what was given.
template <class Value>
constexpr bool kIsCheckedText =
    std::is_same_v<Value, KeySetting> || std::is_same_v<Value, PatternSetting>;

const std::string& GivenText(const KeySetting& setting) { return setting.path(); }
const std::string& GivenText(const PatternSetting& setting) { return setting.text(); }

// The word after the long name in the listing.
std::string_view KindWord(const OptionSpec& option) {
  if (std::holds_alternative<std::string Settings::*>(option.target) ||
      std::holds_alternative<KeySetting Settings::*>(option.target) ||
      std::holds_alternative<PatternSetting Settings::*>(option.target)) {
    return " string";
  }
  if (std::holds_alternative<int32_t Settings::*>(option.target)) return " int";
  return "";
}

std::string DisplayName(const OptionSpec& option) {
  return std::string("-") + option.letter + ", --" + std::string(option.name);
}

// " (default ...)" for a non-zero default, else "".
std::string DefaultNote(const OptionSpec& option, const Settings& defaults) {
  return std::visit(
      [&](auto member) -> std::string {
        const auto& value = defaults.*member;
        using Value = std::decay_t<decltype(value)>;
        if constexpr (kIsCheckedText<Value>) {
          const std::string& text = GivenText(value);
          return text.empty() ? "" : " (default " + QuoteText(text) + ")";
        } else if constexpr (std::is_same_v<Value, std::optional<bool>>) {
          if (!value) return "";
          return *value ? " (default true)" : " (default false)";
        } else {
          if (value == Value{}) return "";
          if constexpr (std::is_same_v<Value, std::string>) {
            return " (default " + QuoteText(value) + ")";
          } else if constexpr (std::is_same_v<Value, bool>) {
            return " (default true)";
          } else {
            return " (default " + std::to_string(value) + ")";
          }
        }
      },
      option.target);
}

class Parser {
 public:
  Parser(std::span<const OptionSpec> options, std::span<const std::string_view> args,
         Settings& settings, std::vector<std::string_view>* others)
      : options_(options), args_(args), settings_(settings), others_(others) {}

  Step Run() {
    while (next_ < args_.size()) {
      const std::string_view arg = args_[next_++];
      // Other arguments, "-" alone included, are the caller's to judge.
      if (arg.size() < 2 || arg[0] != '-') {
        Other(arg);
        continue;
      }
      if (arg == "--") {
        while (next_ < args_.size()) Other(args_[next_++]);
        break;
      }
      const Step step = arg[1] == '-' ? ParseLong(arg) : ParseShortGroup(arg);
      if (!step) return step;
    }
    return {};
  }

 private:
  // --name, --name=value or --name value.
  Step ParseLong(std::string_view arg) {
    std::string_view name = arg.substr(2);
    // Indexing is valid because Run has already handled a bare "--", which leaves at least one
    // character here.
    if (name[0] == '-' || name[0] == '=') return Reject("bad flag syntax: " + std::string(arg));

    std::optional<std::string_view> value;
    // Splits at the first "=", so "--name=a=b" gives the value "a=b", and "--name=" gives an empty
    // value rather than a missing one.
    if (const size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const OptionSpec* option = FindByName(name);
    if (option == nullptr) {
      // Checked after the table lookup, so an option the table itself calls "help" takes
      // precedence; the letter h works the same way.
      if (name == "help") return HelpRequested();
      return Reject("unknown flag: --" + std::string(name));
    }
    if (!value) {
      if (IsSwitch(*option)) {
        // A switch never consumes the next word: in "--name false" the switch turns on and "false"
        // is ignored as an ordinary argument.
        value = "true";
      } else if (next_ < args_.size()) {
        value = args_[next_++];  // taken as it is, even when it begins with "-"
      } else {
        return Reject("flag needs an argument: " + std::string(arg));
      }
    }
    return Assign(*option, *value);
  }

  // -x, -xvalue, -x=value, -x value, and switches combined: -dn, -dw5.
  Step ParseShortGroup(std::string_view arg) {
    std::string_view rest = arg.substr(1);
    // With d a switch and w an integer, "-dw5" first sets d to "true" and leaves "w5"; then w
    // takes "5" and the emptied rest ends the loop.
    while (!rest.empty()) {
      const char letter = rest[0];
      const OptionSpec* option = FindByLetter(letter);
      if (option == nullptr) {
        if (letter == 'h') return HelpRequested();
        return Reject("unknown shorthand flag: " + QuoteByte(static_cast<unsigned char>(letter)) +
                      " in -" + std::string(rest));
      }
      std::string_view value;
      if (rest.size() > 2 && rest[1] == '=') {
        value = rest.substr(2);
        rest = {};
      } else if (IsSwitch(*option)) {
        value = "true";
        rest.remove_prefix(1);
      } else if (rest.size() > 1) {
        value = rest.substr(1);
        rest = {};
      } else if (next_ < args_.size()) {
        value = args_[next_++];
        rest = {};
      } else {
        // Only the letter itself is left here, so a final "-dw" that lacks a value for w is
        // reported as "in -w", without the d already handled.
        return Reject("flag needs an argument: " +
                      QuoteByte(static_cast<unsigned char>(letter)) + " in -" + std::string(rest));
      }
      if (const Step step = Assign(*option, value); !step) return step;
    }
    return {};
  }

  Step Assign(const OptionSpec& option, std::string_view value) {
    const auto invalid = [&](const Error& error) {
      return Reject("invalid argument " + QuoteText(value) + " for " +
                    QuoteText(DisplayName(option)) + " flag: " + error.message);
    };
    return std::visit(
        [&](auto member) -> Step {
          auto& setting = settings_.*member;
          using Value = std::decay_t<decltype(setting)>;
          if constexpr (std::is_same_v<Value, std::string>) {
            setting = std::string(value);
          } else if constexpr (kIsCheckedText<Value>) {
            if (const Status set = setting.Set(value); !set) return invalid(set.error());
          } else if constexpr (std::is_same_v<Value, bool> ||
                               std::is_same_v<Value, std::optional<bool>>) {
            const Result<bool> parsed = ParseSwitchValue(value);
            if (!parsed) return invalid(parsed.error());
            setting = *parsed;
          } else {
            const Result<int32_t> parsed = ParseIntegerValue(value);
            if (!parsed) return invalid(parsed.error());
            setting = *parsed;
          }
          return {};
        },
        option.target);
  }

  void Other(std::string_view arg) {
    if (others_ != nullptr) others_->push_back(arg);
  }

  // Returns a pointer into the caller's table, or null when nothing matches; with duplicate names
  // the first entry wins.
  const OptionSpec* FindByName(std::string_view name) const {
    const auto it = std::ranges::find(options_, name, &OptionSpec::name);
    return it == options_.end() ? nullptr : &*it;
  }
  const OptionSpec* FindByLetter(char letter) const {
    const auto it = std::ranges::find(options_, letter, &OptionSpec::letter);
    return it == options_.end() ? nullptr : &*it;
  }

  std::span<const OptionSpec> options_;
  std::span<const std::string_view> args_;
  Settings& settings_;
  std::vector<std::string_view>* others_;
  // Index of the next unread argument, shared by the loop and both readers.
  size_t next_ = 0;
};

}  // namespace

std::optional<int> ParseOptions(std::span<const OptionSpec> options,
                                std::span<const std::string_view> args,
                                std::string_view program, Settings& settings,
                                std::ostream& out, std::ostream& err,
                                std::vector<std::string_view>* others) {
  const Step step = Parser(options, args, settings, others).Run();
  if (step) return std::nullopt;

  const Stop& stop = step.error();
  if (!stop.help_requested) err << stop.line << '\n';
  err << "Usage of " << program << ":\n" << FormatOptionListing(options, Settings{});
  err.flush();
  out << (stop.help_requested ? std::string("help requested") : stop.line) << '\n';
  out.flush();
  return kUsageExitStatus;
}

std::string FormatOptionListing(std::span<const OptionSpec> options, const Settings& defaults) {
  // Sorting pointers leaves the caller's table in its own order.
  std::vector<const OptionSpec*> sorted;
  for (const OptionSpec& option : options) sorted.push_back(&option);
  std::ranges::sort(sorted, {}, &OptionSpec::name);

  const auto left_part = [](const OptionSpec& option) {
    return "  " + DisplayName(option) + std::string(KindWord(option));
  };
  size_t widest = 0;
  for (const OptionSpec* option : sorted) widest = std::max(widest, left_part(*option).size());

  std::string listing;
  for (const OptionSpec* option : sorted) {
    const std::string left = left_part(*option);
    listing += left;
    // The subtraction can't wrap, since widest is the maximum over the same left parts. With
    // widest 20, a left part of 14 gets 9 spaces, so its help text starts after 23 characters like
    // the others.
    listing.append(widest - left.size() + 3, ' ');
    listing += option->help;
    listing += DefaultNote(*option, defaults);
    listing += '\n';
  }
  return listing;
}

}  // namespace tf
