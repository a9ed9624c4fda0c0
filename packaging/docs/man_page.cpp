#include "packaging/docs/man_page.h"

#include <cctype>
#include <sstream>

namespace tovrangel::docs {
namespace {

// Text as roff reads it: backslashes and hyphens escaped (a plain hyphen may
// print as a Unicode hyphen, which a shell does not take in an option), and a
// line that would start with a control character guarded.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string Bold(const std::string& text) { return "\\fB" + Roff(text) + "\\fR"; }
std::string Italic(const std::string& text) { return "\\fI" + Roff(text) + "\\fR"; }

// A note as a sentence: "(the same for one file...)" -> "The same for one file....".
std::string Sentence(std::string text) {
  if (text.empty()) return text;
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (text.back() != '.') text += '.';
  return text;
}

void Paragraphs(std::ostream& out, const std::string& text) {
  std::size_t start = 0;
  for (bool first = true; start < text.size(); first = false) {
    const std::size_t end = text.find("\n\n", start);
    out << (first ? "" : ".PP\n") << Roff(text.substr(start, end - start)) << "\n";
    if (end == std::string::npos) break;
    start = end + 2;
  }
}

void Entry(std::ostream& out, const HelpEntry& entry, bool positional) {
  out << ".TP\n";
  if (positional) {
    out << Italic(entry.names.front() + (entry.repeated ? "..." : "")) << "\n";
  } else {
    for (std::size_t i = 0; i < entry.names.size(); ++i) out << (i ? ", " : "") << Bold(entry.names[i]);
    if (!entry.value.empty()) out << " " << Italic(entry.value);
    out << "\n";
  }
  std::string text = entry.text;
  // A default the text does not give in words; one it does (such as the
  // cores or memory of the machine the page was made on) is left to it.
  if (!entry.default_value.empty() && text.find("default") == std::string::npos) {
    text += " (default: " + entry.default_value + ")";
  }
  if (entry.required) text += " (required)";
  out << Roff(text) << "\n";
}

void Entries(std::ostream& out, const HelpPage& page) {
  for (const HelpEntry& entry : page.positionals) Entry(out, entry, true);
  for (const HelpEntry& entry : page.options) Entry(out, entry, false);
}

void Item(std::ostream& out, const HelpItem& item) {
  if (!item.tag.empty() || (item.head.size() == 1 && !item.text.empty())) {
    out << ".TP\n" << Bold(item.tag.empty() ? item.head.front() : item.tag) << "\n" << Roff(item.text) << "\n";
    return;
  }
  // A command over several lines, kept as typed.
  out << ".PP\n.RS\n.nf\n";
  for (const std::string& line : item.head) out << Bold(line) << "\n";
  out << ".fi\n.RE\n";
  if (!item.text.empty()) out << ".RS\n" << Roff(item.text) << "\n.RE\n";
}

void Items(std::ostream& out, const HelpSection& section) {
  for (const HelpItem& item : section.items) Item(out, item);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "tovrangel batch [OPTIONS] [IN...]": the command in bold, the rest as it is.
void Usage(std::ostream& out, const std::string& usage, const std::string& command) {
  const bool named = usage.starts_with(command);
  out << Bold(named ? command : usage) << Roff(named ? usage.substr(command.size()) : "") << "\n";
}

// The first sentence of the description, up to its colon: the page's one line.
std::string Summary(const std::string& description) {
  std::string first = description.substr(0, description.find("\n\n"));
  first = first.substr(0, std::min(first.find(": "), first.find(". ")));
  if (!first.empty() && first.back() == '.') first.pop_back();
  if (!first.empty()) first[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(first[0])));
  return first;
}

bool InMain(const ToolHelp& tool, const HelpSection& section) {
  for (const HelpSection& own : tool.main.sections) {
    if (own.raw == section.raw) return true;
  }
  return false;
}

}  // namespace

std::string ManPage(const ToolHelp& tool, const std::string& date, const InstalledFiles& files) {
  std::ostringstream out;
  out << ".\\\" Made from `" << tool.name << " --help` when the tool was built; edit the help, not this page.\n";
  out << ".TH " << Upper(tool.name) << " 1 \"" << date << "\" \"" << tool.name << " " << tool.version
      << "\" \"User Commands\"\n";
  // Option names are not broken across lines, and lines are not stretched.
  out << ".nh\n.ad l\n";
  out << ".SH NAME\n" << tool.name << " \\- " << Roff(Summary(tool.main.description)) << "\n";

  out << ".SH SYNOPSIS\n";
  Usage(out, tool.main.usage, tool.name);
  for (const ToolHelp::Subcommand& sub : tool.subcommands) {
    out << ".br\n";
    Usage(out, sub.page.usage, tool.name + " " + sub.name);
  }

  out << ".SH DESCRIPTION\n";
  Paragraphs(out, tool.main.description);
  out << ".SH OPTIONS\n";
  Entries(out, tool.main);

  if (!tool.subcommands.empty()) out << ".SH COMMANDS\n";
  for (const ToolHelp::Subcommand& sub : tool.subcommands) {
    out << ".SS \"" << Roff(sub.page.usage) << "\"\n";
    Paragraphs(out, sub.page.description);
    Entries(out, sub.page);
    for (const HelpSection& section : sub.page.sections) {
      if (InMain(tool, section)) continue;  // the parent's footer, which CLI11 repeats
      out << ".PP\n" << Bold(section.title + ":");
      if (!section.note.empty()) out << " " << Roff(section.note);
      out << "\n";
      Items(out, section);
    }
  }

  for (const HelpSection& section : tool.main.sections) {
    out << ".SH " << Roff(Upper(section.title)) << "\n";
    if (!section.note.empty()) out << Roff(Sentence(section.note)) << "\n";
    Items(out, section);
  }

  if (!files.empty()) out << ".SH FILES\n";
  for (const auto& [path, text] : files) out << ".TP\n" << Italic(path) << "\n" << Roff(text) << "\n";
  return out.str();
}

}  // namespace tovrangel::docs
