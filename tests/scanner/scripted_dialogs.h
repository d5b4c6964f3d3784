// Answers the editing flows' dialogs from a script and records what they were shown.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tools/scanner/model/name_editing.h"

namespace tarvek::scanner::testing {

class ScriptedDialogs final : public EditingDialogs {
  public:
    std::deque<std::optional<std::string>> answers;  // nullopt: Cancel
    std::vector<DeviceSettings> shown;
    std::vector<std::string> conflicts;

    std::optional<std::string> askSettings(const DeviceSettings& settings) override {
        shown.push_back(settings);
        if (answers.empty()) {
            return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void showNameConflict(const std::string& text) override { conflicts.push_back(text); }
};

}  // namespace tarvek::scanner::testing
