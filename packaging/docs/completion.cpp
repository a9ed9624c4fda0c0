/*
 * Writes bash and zsh completion scripts from the help pages of a tool and its subcommands. Each
 * option's or positional's value is classed by the help's value name as choices, files, folders or
 * nothing, and OptionsOf gathers a context's options, a subcommand's own ahead of the main
 * command's. Both scripts first scan the words already typed, skipping option values, to find the
 * subcommand, which counts only before any other argument; they then complete options for that
 * context, or its positionals, or a value after an option that takes one.
 */
#include "packaging/docs/completion.h"

#include <set>
#include <sstream>
#include <vector>

namespace tovrangel::docs {
namespace {

// What an option's or a positional's value is completed with, from the name
// the help gives it: the values it lists, folders for DIR, files for FILE (and
// for positionals other than DIR), nothing for the rest (numbers, sizes...).
enum class Completes { kNothing, kChoices, kFiles, kFolders };

Completes OptionValue(const HelpEntry& entry) {
  // Listed choices win over the value's name, so an option with choices named FILE still completes
  // its choices.
  if (!ValueChoices(entry).empty()) return Completes::kChoices;
  if (entry.value == "DIR") return Completes::kFolders;
  if (entry.value == "FILE") return Completes::kFiles;
  return Completes::kNothing;
}

Completes Positional(const HelpEntry& entry) {
  // A positional is named by its first name; only DIR completes folders, and every other name
  // completes files.
  return entry.names.front() == "DIR" ? Completes::kFolders : Completes::kFiles;
}

std::string Join(const std::vector<std::string>& words, const std::string& between) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : between) + word;
  return out;
}

// A context's options: its own, and where it takes them, the main command's
// that it does not name itself.
std::vector<const HelpEntry*> OptionsOf(const ToolHelp& tool, const ToolHelp::Subcommand* sub) {
  std::vector<const HelpEntry*> options;
  std::set<std::string> names;
  const auto add = [&](const HelpPage& page) {
    for (const HelpEntry& entry : page.options) {
      // Duplicate entries are known by their last name; the subcommand's page is added first, so
      // its entry hides a main option of the same name.
      if (names.contains(entry.names.back())) continue;
      // All names of an entry are recorded, and every one of them later ends up in the option
      // list.
      for (const std::string& name : entry.names) names.insert(name);
      options.push_back(&entry);
    }
  };
  if (sub != nullptr) add(sub->page);
  // Without a subcommand only the main page counts; a subcommand adds the main page only when
  // takes_main_options is set.
  if (sub == nullptr || sub->takes_main_options) add(tool.main);
  return options;
}

std::vector<std::string> OptionNames(const std::vector<const HelpEntry*>& options) {
  std::vector<std::string> names;
  for (const HelpEntry* entry : options) names.insert(names.end(), entry->names.begin(), entry->names.end());
  return names;
}

// Every option of every context, once by name.
std::vector<const HelpEntry*> AllOptions(const ToolHelp& tool) {
  std::vector<const HelpEntry*> all;
  std::set<std::string> seen;
  const auto add = [&](const HelpPage& page) {
    for (const HelpEntry& entry : page.options) {
      // The main page comes first, so for a name on several pages the main entry is the one kept.
      if (seen.insert(entry.names.back()).second) all.push_back(&entry);
    }
  };
  add(tool.main);
  for (const ToolHelp::Subcommand& sub : tool.subcommands) add(sub.page);
  return all;
}

std::vector<std::string> SubcommandNames(const ToolHelp& tool) {
  std::vector<std::string> names;
  for (const ToolHelp::Subcommand& sub : tool.subcommands) names.push_back(sub.name);
  return names;
}

// Everything other than folders completes files here; callers only pass the kind Positional gives.
const char* BashFiles(Completes what) { return what == Completes::kFolders ? "_filedir -d" : "_filedir"; }

std::string BashPositionals(const HelpPage& page) {
  // With no positionals the case is ":", bash's no-op, so nothing is offered.
  return page.positionals.empty() ? ":" : BashFiles(Positional(page.positionals.front()));
}

// A short description for zsh's list: the text up to its first clause's end,
// quoted for a spec in single quotes and brackets.
std::string ZshDescription(const std::string& text) {
  std::size_t end = text.size();
  for (const char* stop : {"; ", ". ", " (", ": "}) {
    const std::size_t at = text.find(stop);
    // A stop within the first 12 characters is ignored: in "e.g. this; that" the ". " at 3 does
    // not cut, the "; " at 9 does not either, so the whole text stays unless a later stop appears.
    if (at != std::string::npos && at > 12) end = std::min(end, at);
  }
  std::string out;
  for (const char c : text.substr(0, end)) {
    if (c == '\'') {
      // A single quote closes the quoted spec, adds an escaped quote and reopens it.
      out += "'\\''";
    } else if (c == '[' || c == ']' || c == '\\') {
      // Brackets would end the description inside [ ], and a backslash would escape the next
      // character.
      out += std::string("\\") + c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string ZshAction(Completes what, const HelpEntry& entry) {
  switch (what) {
    // For choices "a b" the action is "(a b)", zsh's list of words.
    case Completes::kChoices: return std::string("(").append(Join(ValueChoices(entry), " ")).append(")");
    case Completes::kFolders: return "_files -/";
    case Completes::kFiles: return "_files";
    // In zsh's _arguments an action of one space shows the message but completes nothing.
    case Completes::kNothing: return " ";
  }
  return " ";
}

std::string ZshOption(const HelpEntry& entry) {
  // Several names become a brace group, which zsh expands into one spec for each name.
  const std::string names =
      entry.names.size() == 1 ? entry.names.front() : std::string("{").append(Join(entry.names, ",")).append("}");
  std::string spec;
  if (entry.names.size() > 1) spec += "'(" + Join(entry.names, " ") + ")'";
  // With names -o and --out and a FILE value the spec becomes '(-o
  // --out)'{-o,--out}'=[text]:FILE:_files', the group of names kept outside the quotes so it
  // expands; a single name --x gives '--x=[text]…'.
  spec += entry.names.size() == 1 ? "'" + names : names + "'";
  // The "=" lets zsh complete the value after --name= as well as in the next word.
  if (!entry.value.empty()) spec += "=";
  spec.append("[").append(ZshDescription(entry.text)).append("]");
  // The message over the list: what the help calls the value, or for a list of
  // values the option's name.
  const Completes what = OptionValue(entry);
  const std::string& name = entry.names.back();
  // For choices the option's name without its dashes: --mode gives "mode".
  const std::string message = what == Completes::kChoices ? name.substr(name.find_first_not_of('-')) : entry.value;
  if (!entry.value.empty()) spec.append(":").append(message).append(":").append(ZshAction(what, entry));
  return spec + "'";
}

}  // namespace

std::string BashCompletion(const ToolHelp& tool) {
  std::vector<std::string> takes_value, files, folders, nothing;
  std::ostringstream cases;
  for (const HelpEntry* entry : AllOptions(tool)) {
    // Options without a value need no case under $prev.
    if (entry->value.empty()) continue;
    const std::string names = Join(entry->names, " | ");
    takes_value.push_back(names);
    switch (OptionValue(*entry)) {
      case Completes::kChoices:
        // After an option with choices, only those choices are offered for the current word.
        cases << "    " << names << ") COMPREPLY=($(compgen -W '" << Join(ValueChoices(*entry), " ")
              << "' -- \"$cur\")); return ;;\n";
        break;
      case Completes::kFiles: files.push_back(names); break;
      case Completes::kFolders: folders.push_back(names); break;
      case Completes::kNothing: nothing.push_back(names); break;
    }
  }
  // Options of one kind share a single case, their names joined with "|".
  if (!files.empty()) cases << "    " << Join(files, " | ") << ") _filedir; return ;;\n";
  if (!folders.empty()) cases << "    " << Join(folders, " | ") << ") _filedir -d; return ;;\n";
  // Options whose value has no completion return with nothing offered.
  if (!nothing.empty()) cases << "    " << Join(nothing, " | ") << ") return ;;\n";

  std::ostringstream out;
  out << "# bash completion for " << tool.name << "(1), made from `" << tool.name
      << " --help` when the tool was built.\n\n";
  out << "_" << tool.name << "() {\n";
  out << "  local cur prev words cword split\n";
  out << "  _init_completion -s || return\n\n";
  out << "  # The subcommand given, and whether an argument came before it; an\n";
  out << "  # option's value is neither.\n";
  out << "  local command= arguments=0 i\n";
  out << "  for ((i = 1; i < cword; i++)); do\n";
  out << "    case ${words[i]} in\n";
  // Consumes the value word too, so a value is never taken for the subcommand or counted as an
  // argument.
  if (!takes_value.empty()) out << "      " << Join(takes_value, " | ") << ") ((i++)) ;;\n";
  out << "      -*) ;;\n";
  if (!tool.subcommands.empty()) {
    out << "      " << Join(SubcommandNames(tool), " | ") << ")\n";
    // A subcommand word after an earlier argument is only another argument.
    out << "        ((arguments)) || { command=${words[i]}; break; }\n";
    out << "        ((arguments++)) ;;\n";
  }
  out << "      *) ((arguments++)) ;;\n";
  out << "    esac\n";
  out << "  done\n\n";
  out << "  case $prev in\n" << cases.str() << "  esac\n";
  // _init_completion -s sets $split for --option=value; the value was already handled by the $prev
  // cases, so nothing more is offered.
  out << "  $split && return\n\n";
  out << "  local options\n";
  out << "  case $command in\n";
  for (const ToolHelp::Subcommand& sub : tool.subcommands) {
    out << "    " << sub.name << ") options='" << Join(OptionNames(OptionsOf(tool, &sub)), " ") << "' ;;\n";
  }
  // The default context is the main command's options, also before any subcommand is typed.
  out << "    *) options='" << Join(OptionNames(OptionsOf(tool, nullptr)), " ") << "' ;;\n";
  out << "  esac\n";
  out << "  if [[ $cur == -* ]]; then\n";
  out << "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n";
  out << "    return\n";
  out << "  fi\n\n";
  out << "  case $command in\n";
  for (const ToolHelp::Subcommand& sub : tool.subcommands) {
    out << "    " << sub.name << ") " << BashPositionals(sub.page) << " ;;\n";
  }
  out << "    *)\n";
  out << "      " << BashPositionals(tool.main) << "\n";
  if (!tool.subcommands.empty()) {
    // Subcommands are offered only as the first argument.
    out << "      ((arguments)) || COMPREPLY+=($(compgen -W '" << Join(SubcommandNames(tool), " ")
        << "' -- \"$cur\"))\n";
  }
  out << "      ;;\n";
  out << "  esac\n";
  out << "} && complete -F _" << tool.name << " " << tool.name << "\n";
  return out.str();
}

std::string ZshCompletion(const ToolHelp& tool) {
  std::ostringstream out;
  out << "#compdef " << tool.name << "\n";
  out << "# zsh completion for " << tool.name << "(1), made from `" << tool.name
      << " --help` when the tool was built.\n\n";
  const auto options = [&](const std::string& array, const ToolHelp::Subcommand* sub) {
    out << "    local -a " << array << "=(\n";
    for (const HelpEntry* entry : OptionsOf(tool, sub)) out << "      " << ZshOption(*entry) << "\n";
    out << "    )\n";
  };
  const auto positionals = [&](const HelpPage& page, bool with_subcommands) {
    std::string specs;
    for (std::size_t i = 0; i < page.positionals.size(); ++i) {
      const HelpEntry& entry = page.positionals[i];
      std::string action = ZshAction(Positional(entry), entry);
      if (i == 0 && with_subcommands) {
        // The main command's first positional offers both the subcommands and its own completion.
        action =
            "{_alternative 'commands:command:(" + Join(SubcommandNames(tool), " ") + ")' 'files:file:" + action + "'}";
      }
      // A repeated positional takes every position from here on, as "*".
      const std::string position = entry.repeated ? "*" : std::to_string(i + 1);
      specs += " \"" + position + ":" + entry.names.front() + ":" + action + "\"";
    }
    return specs;
  };

  std::vector<std::string> takes_value;
  for (const HelpEntry* entry : AllOptions(tool)) {
    if (!entry->value.empty()) takes_value.push_back(Join(entry->names, "|"));
  }
  out << "# The subcommand given, and whether an argument came before it; an\n";
  out << "# option's value is neither.\n";
  out << "local command word skip=0 arguments=0\n";
  // Words 2 up to the one before the cursor: everything typed after the command name.
  out << "for word in ${words[2,CURRENT-1]}; do\n";
  out << "  if ((skip)); then skip=0; continue; fi\n";
  out << "  case $word in\n";
  // skip=1 makes the next word, the option's value, be passed over.
  if (!takes_value.empty()) out << "    (" << Join(takes_value, "|") << ") skip=1 ;;\n";
  out << "    (-*) ;;\n";
  if (!tool.subcommands.empty()) {
    // The subcommand ends the scan only if no other argument came before it.
    out << "    (" << Join(SubcommandNames(tool), "|")
        << ") ((arguments)) || { command=$word; break }; ((arguments++)) ;;\n";
  }
  out << "    (*) ((arguments++)) ;;\n";
  out << "  esac\n";
  out << "done\n\n";
  out << "case $command in\n";
  for (const ToolHelp::Subcommand& sub : tool.subcommands) {
    out << "  (" << sub.name << ")\n";
    options("options", &sub);
    out << "    _arguments -s -S $options" << positionals(sub.page, false) << " ;;\n";
  }
  out << "  (*)\n";
  options("options", nullptr);
  // The first positional offers subcommands only when the tool has any.
  out << "    _arguments -s -S $options" << positionals(tool.main, !tool.subcommands.empty()) << " ;;\n";
  out << "esac\n";
  return out.str();
}

}  // namespace tovrangel::docs
