// The tool's --help, as CLI11 prints it, read back into records: the one text
// the manual page and the shell completions are made from.
#pragma once

#include <string>
#include <vector>

namespace tovrangel::docs {

// One line of "Positionals:", "Options:" or "Subcommands:", with the lines of
// its description under it: "--codec {ffv1,h264}  Video files: ...".
struct HelpEntry {
  std::vector<std::string> names;  // "-q", "--quiet"; "IN"; "batch"
  std::string value;               // what the option takes ("WxH", "{420,422,444}"); empty for a flag
  std::string default_value;       // CLI11's "=..." after the value
  bool required = false;           // "REQUIRED"
  bool repeated = false;           // "..."
  std::string text;                // the description, its lines joined by spaces
};

// A footer item: an example and what it does, an exit status and its meaning,
// a variable and its effect.
struct HelpItem {
  std::vector<std::string> head;  // the command or name; lines ending in '\' go on to the next
  std::string tag;                // "0" of "0      converted": the head's first word where two spaces follow it
  std::string text;               // what follows the tag, and the lines indented under the head
};

// A footer section: "Examples:", "Exit status (note):", "Exit status: note".
struct HelpSection {
  std::string title;  // "Exit status"
  std::string note;   // the parenthesis after the title, or the text after its colon
  std::vector<HelpItem> items;
  std::string raw;  // the section as printed, to tell a subcommand's copy of its parent's
};

struct HelpPage {
  std::string description;  // paragraphs separated by blank lines, each paragraph's lines joined
  std::string usage;        // "tovrangel batch [OPTIONS] [IN...]"
  std::vector<HelpEntry> positionals;
  std::vector<HelpEntry> options;
  std::vector<HelpEntry> subcommands;
  std::vector<HelpSection> sections;
};

// The tool as its own help describes it, with each subcommand's.
struct ToolHelp {
  struct Subcommand {
    std::string name;
    HelpPage page;
    bool takes_main_options = false;  // the main command's options may follow it (CLI11's fallthrough)
  };
  std::string name;     // "tovrangel"
  std::string version;  // "1.0.0"
  HelpPage main;
  std::vector<Subcommand> subcommands;
};

// Reads CLI11's help text; throws where a line fits none of its forms.
HelpPage ParseHelp(const std::string& text);

// The values a "{a,b,c}" value lists; none for any other.
std::vector<std::string> ValueChoices(const HelpEntry& entry);

}  // namespace tovrangel::docs
