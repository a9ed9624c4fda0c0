/*
 * Reads CLI11's help text line by line into a HelpPage, throwing on any line that fits none of the
 * expected forms. ParseHelp walks three parts in order: description paragraphs up to the "Usage: "
 * line, then entry lists chosen by their unindented titles, then footer sections. Lines indented
 * two spaces begin a record. Deeper lines continue the latest record's text. ParseEntry,
 * ParseSectionTitle and AddItemLine each handle one kind of line, and ValueChoices later splits an
 * entry's "{a,b,c}" value.
 */
#include "packaging/docs/help_text.h"

#include <regex>
#include <sstream>
#include <stdexcept>

namespace tovrangel::docs {
namespace {

// Counts leading spaces only; a line of spaces counts as its full length, which is how Blank
// recognises it.
std::size_t Indent(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? line.size() : first;
}

bool Blank(const std::string& line) { return Indent(line) == line.size(); }

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void Append(std::string& text, const std::string& more) {
  if (more.empty()) return;
  if (!text.empty()) text += ' ';
  text += more;
}

// "--threads N=8", "-q,--quiet", "--out-dir DIR REQUIRED", "IN TEXT ...".
HelpEntry ParseEntry(const std::string& line) {
  HelpEntry entry;
  const std::string body = line.substr(2);
  // The first run of two spaces separates names and value from the description, so "--threads N=8
  // Workers" has the text "Workers".
  const std::size_t gap = body.find("  ");
  std::istringstream words(body.substr(0, gap));
  entry.text = gap == std::string::npos ? "" : Trim(body.substr(gap));
  std::string names;
  words >> names;
  // Splits "-q,--quiet" into "-q" and "--quiet"; a name with no comma gives one entry.
  for (std::size_t start = 0; start <= names.size();) {
    const std::size_t comma = names.find(',', start);
    entry.names.push_back(names.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (std::string word; words >> word;) {
    if (word == "REQUIRED") {
      entry.required = true;
    } else if (word == "...") {
      entry.repeated = true;
    } else if (entry.value.empty()) {
      // "N=8" gives the value "N" and the default "8"; a word with no '=' leaves the default
      // empty.
      const std::size_t equals = word.find('=');
      entry.value = word.substr(0, equals);
      if (equals != std::string::npos) entry.default_value = word.substr(equals + 1);
    } else {
      throw std::runtime_error("help: an entry with two values: " + line);
    }
  }
  return entry;
}

HelpSection ParseSectionTitle(const std::string& line) {
  // "Exit status (note):" gives the title "Exit status" and the note from the parenthesis; "Exit
  // status: note" takes the note from after the colon instead.
  static const std::regex kTitle(R"(^([^:(]+?)(?: \((.*)\))?:(?: (.*))?$)");
  std::smatch match;
  if (!std::regex_match(line, match, kTitle)) throw std::runtime_error("help: a line of no known form: " + line);
  HelpSection section;
  section.title = match[1];
  section.note = match[2].matched ? match[2].str() : match[3].str();
  section.raw = line + "\n";
  return section;
}

// A footer line under a section title.
void AddItemLine(HelpSection& section, const std::string& line) {
  section.raw += line + "\n";
  // A head line ending in '\' with no text yet means the next line continues the command, even at
  // an indent of two. Every item has at least one head line, so back() has an element.
  const bool head_goes_on =
      !section.items.empty() && section.items.back().text.empty() && section.items.back().head.back().ends_with('\\');
  if (Indent(line) == 2 && !head_goes_on) {
    HelpItem item;
    const std::string head = line.substr(2);
    const std::size_t gap = head.find("  ");
    if (gap == std::string::npos) {
      item.head.push_back(head);
    } else {
      item.tag = head.substr(0, gap);
      item.head.push_back(item.tag);
      item.text = Trim(head.substr(gap));
    }
    section.items.push_back(item);
  } else if (section.items.empty()) {
    throw std::runtime_error("help: an indented line before any item: " + line);
  } else if (head_goes_on) {
    section.items.back().head.push_back(line.substr(2));
  } else {
    Append(section.items.back().text, Trim(line));
  }
}

}  // namespace

HelpPage ParseHelp(const std::string& text) {
  // Parts only move forward, and once in the footer, no later line returns to the entry lists.
  enum class Part { kDescription, kEntries, kFooter } part = Part::kDescription;
  HelpPage page;
  std::vector<HelpEntry>* entries = nullptr;
  std::string paragraph;
  const auto end_paragraph = [&] {
    if (paragraph.empty()) return;
    page.description += (page.description.empty() ? "" : "\n\n") + paragraph;
    paragraph.clear();
  };
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (part == Part::kDescription) {
      if (line.starts_with("Usage: ")) {
        end_paragraph();
        page.usage = Trim(line.substr(7));
        part = Part::kEntries;
      } else if (Blank(line)) {
        end_paragraph();
      } else {
        Append(paragraph, Trim(line));
      }
      continue;
    }
    if (Blank(line)) continue;
    if (part == Part::kEntries && Indent(line) == 0) {
      if (line == "Positionals:") {
        entries = &page.positionals;
        continue;
      }
      if (line == "Options:") {
        entries = &page.options;
        continue;
      }
      if (line == "Subcommands:") {
        entries = &page.subcommands;
        continue;
      }
      // Any other unindented line ends the lists; it is then read below as the first footer
      // section's title.
      part = Part::kFooter;
    }
    if (part == Part::kFooter) {
      if (Indent(line) == 0) {
        page.sections.push_back(ParseSectionTitle(line));
      } else {
        // The footer always starts with an unindented line, so a section exists before any
        // indented line reaches here.
        AddItemLine(page.sections.back(), line);
      }
    } else if (entries == nullptr) {
      throw std::runtime_error("help: a line before any list: " + line);
    } else if (Indent(line) == 2) {
      entries->push_back(ParseEntry(line));
    } else if (entries->empty()) {
      throw std::runtime_error("help: an indented line before any entry: " + line);
    } else {
      Append(entries->back().text, Trim(line));
    }
  }
  // Help text with no "Usage: " line never leaves the description part, so it is rejected here.
  if (page.usage.empty()) throw std::runtime_error("help: no Usage: line");
  return page;
}

std::vector<std::string> ValueChoices(const HelpEntry& entry) {
  std::vector<std::string> choices;
  const std::string& value = entry.value;
  // "{420,422,444}" gives three choices; "{}" and values not wrapped in braces give none.
  if (value.size() < 3 || value.front() != '{' || value.back() != '}') return choices;
  std::istringstream list(value.substr(1, value.size() - 2));
  for (std::string choice; std::getline(list, choice, ',');) choices.push_back(choice);
  return choices;
}

}  // namespace tovrangel::docs
