// `tovrangel report DIR`: the records of every worker that wrote into the
// batch folder DIR, joined into one line an output: the latest conversion of
// it with all it says (frames, codec, notes, clipped...), and under "later"
// the skips and failures that came after it; where none converted it, its
// latest skip or failure.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool/cli/batch_plan.h"
#include "tool/cli/commands.h"
#include "tool/cli/messages.h"
#include "tool/io/failure.h"

namespace tovrangel::tool {
namespace {

namespace fs = std::filesystem;

// The fields of a report line in their order, each value as its JSON text.
using Fields = std::vector<std::pair<std::string, std::string>>;

// The end of the JSON string that starts at `at` (its opening quote), past
// its closing quote; npos where it does not end.
std::size_t StringEnd(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the JSON value that starts at `at`: a string, an array or a
// bare word (number, null, true, false); npos where it does not end.
std::size_t ValueEnd(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == '"') return StringEnd(text, at);
  if (text[at] == '[' || text[at] == '{') {
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      if (text[i] == '"') {
        i = StringEnd(text, i);
        if (i == std::string_view::npos) return i;
        --i;
      } else if (text[i] == '[' || text[i] == '{') {
        ++depth;
      } else if ((text[i] == ']' || text[i] == '}') && --depth == 0) {
        return i + 1;
      }
    }
    return std::string_view::npos;
  }
  const std::size_t end = text.find_first_of(",}", at);
  return end == at ? std::string_view::npos : end;
}

// A report line's fields, as the tool writes them: one object, no spaces.
std::optional<Fields> ParseLine(std::string_view line) {
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') return std::nullopt;
  Fields fields;
  std::size_t at = 1;
  while (at < line.size() - 1) {
    if (line[at] != '"') return std::nullopt;
    const std::size_t key_end = StringEnd(line, at);
    if (key_end == std::string_view::npos || key_end >= line.size() || line[key_end] != ':') return std::nullopt;
    const std::size_t value_end = ValueEnd(line, key_end + 1);
    if (value_end == std::string_view::npos || value_end >= line.size()) return std::nullopt;
    fields.emplace_back(std::string(line.substr(at + 1, key_end - at - 2)),
                        std::string(line.substr(key_end + 1, value_end - key_end - 1)));
    at = value_end + (line[value_end] == ',' ? 1 : 0);
    if (line[value_end] == '}' && value_end != line.size() - 1) return std::nullopt;
  }
  return fields;
}

std::string Field(const Fields& fields, std::string_view key) {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return "";
}

std::string Join(const Fields& fields) {
  std::string text = "{";
  for (const auto& [name, value] : fields) {
    if (text.size() > 1) text += ',';
    text += "\"" + name + "\":" + value;
  }
  return text + "}";
}

struct Attempt {
  Fields fields;
  std::string finished;   // as written: ISO 8601 in UTC, which sorts as text
  std::size_t order = 0;  // by record file and line, for equal times
};

// What identifies an output in the folder: its file name. An input that
// named no file (a folder) by the input.
std::string Key(const Fields& fields) {
  std::string out = Field(fields, "out");
  if (out.size() >= 2 && out.front() == '"') out = out.substr(1, out.size() - 2);
  const std::string name = out.substr(out.rfind('/') + 1);
  return name.empty() ? "in " + Field(fields, "in") : "out " + name;
}

}  // namespace

int RunReport(const std::string& dir) {
  const fs::path folder = fs::path(dir) / kBatchFolder / "reports";
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return Fail(FailureClass::kInput,
                "'" + dir + "' holds no batch's record (" + folder.string() + "): give the --out-dir of a batch");
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".jsonl") files.push_back(entry.path());
  }
  if (error) return Fail(FailureClass::kInput, "cannot read '" + folder.string() + "': " + error.message());
  std::sort(files.begin(), files.end());

  std::map<std::string, std::vector<Attempt>> by_output;
  std::size_t order = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return Fail(FailureClass::kInput, "cannot read '" + file.string() + "'");
    const std::string data = text.str();
    std::size_t number = 0;
    for (std::size_t at = 0; at < data.size();) {
      const std::size_t end = data.find('\n', at);
      ++number;
      const std::string where = "line " + std::to_string(number) + " of '" + file.string() + "'";
      if (end == std::string::npos) {
        // Only a worker ended while writing it leaves this.
        Say("note: left out " + where + ", which ends without its newline");
        break;
      }
      const std::optional<Fields> fields = ParseLine(std::string_view(data).substr(at, end - at));
      at = end + 1;
      if (!fields || Field(*fields, "in").empty() || Field(*fields, "status").empty()) {
        Say("note: left out " + where + ", which is no report line");
        continue;
      }
      Attempt attempt{*fields, Field(*fields, "finished"), order++};
      by_output[Key(*fields)].push_back(std::move(attempt));
    }
  }

  std::vector<std::pair<std::string, std::string>> lines;  // by input, then the line
  for (auto& [key, attempts] : by_output) {
    std::stable_sort(attempts.begin(), attempts.end(), [](const Attempt& a, const Attempt& b) {
      return a.finished != b.finished ? a.finished < b.finished : a.order < b.order;
    });
    std::size_t chosen = attempts.size() - 1;
    for (std::size_t i = attempts.size(); i-- > 0;) {
      if (Field(attempts[i].fields, "status") == "\"converted\"") {
        chosen = i;
        break;
      }
    }
    std::string later;
    for (std::size_t i = chosen + 1; i < attempts.size(); ++i) {
      Fields brief;
      for (const char* name : {"status", "class", "message", "finished", "host", "pid"}) {
        brief.emplace_back(name, Field(attempts[i].fields, name));
      }
      later += (later.empty() ? "" : ",") + Join(brief);
    }
    Fields fields = attempts[chosen].fields;
    fields.emplace_back("later", "[" + later + "]");
    lines.emplace_back(Field(fields, "in") + key, Join(fields));
  }
  std::sort(lines.begin(), lines.end());
  for (const auto& [in, line] : lines) std::fprintf(stdout, "%s\n", line.c_str());
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return Fail(FailureClass::kOutput, "cannot write the report to standard output");
  }
  return 0;
}

}  // namespace tovrangel::tool
