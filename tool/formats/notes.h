// What the user is told once the output is written: each note once, in the
// order in which it was first said, from whichever step said it.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace tovrangel::tool {

class Notes {
 public:
  void Add(const std::string& note) {
    if (said_.insert(note).second) list_.push_back(note);
  }
  void Add(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) Add(note);
  }
  const std::vector<std::string>& List() const { return list_; }

 private:
  std::vector<std::string> list_;
  std::set<std::string> said_;
};

}  // namespace tovrangel::tool
