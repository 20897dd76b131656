/*
 * Answers open, save, ask and confirm dialogs from a file of JSON lines instead of a person. Each
 * of these dialogs calls next, which rereads the file, takes the first non-blank line not yet used
 * and logs the exchange. The dialog method then checks the answer's shape and calls its callback
 * once, cancelling on null, a missing line or a wrong shape. The count of used lines, guarded by a
 * mutex, is the only state kept between dialogs.
 */
#include "shell/services/dialog/scripted_dialog_host.h"

#include <cstdio>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

namespace lumetra::shell {

namespace {

using nlohmann::json;

// Compact single-line output with invalid UTF-8 replaced, so each log entry stays on one line and
// a bad byte in a path cannot throw.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string Quoted(const std::string& text) { return Dump(json(text)); }

class ScriptedDialogHost : public DialogHost {
 public:
  explicit ScriptedDialogHost(std::string file) : file_(std::move(file)) {}

  void open(FileDialogOptions options, PathsDone done) override {
    json answer = next("open", options.defaultPath);
    if (answer.is_string()) return done(std::vector<std::string>{answer.get<std::string>()});
    if (answer.is_array() && !answer.empty()) {
      std::vector<std::string> paths;
      for (const json& p : answer)
        if (p.is_string()) paths.push_back(p.get<std::string>());
      // Only a list whose every element is text is accepted; a list such as ["a", 3] falls through
      // to the unusable-answer line and cancels.
      if (paths.size() == answer.size()) return done(std::move(paths));
    }
    if (!answer.is_null()) unusable("open", answer);
    done(std::nullopt);
  }

  void save(FileDialogOptions options, PathDone done) override {
    json answer = next("save", options.defaultPath);
    if (answer.is_string()) return done(answer.get<std::string>());
    if (!answer.is_null()) unusable("save", answer);
    done(std::nullopt);
  }

  void message(MessageOptions options, AnswerDone done) override {
    if (options.buttons == MessageButtons::kOk) {
      std::fprintf(stderr, "[dialog] message %s\n", Quoted(options.message).c_str());
      return done(true);
    }
    const char* what = options.buttons == MessageButtons::kYesNo ? "ask" : "confirm";
    json answer = next(what, options.message);
    if (!answer.is_boolean() && !answer.is_null()) unusable(what, answer);
    // A null answer cancels as false without an unusable-answer line.
    done(answer.is_boolean() && answer.get<bool>());
  }

 private:
  // The next queued answer, or null when there is none.
  json next(const char* what, const std::string& detail) {
    std::lock_guard<std::mutex> lock(mu_);
    std::ifstream in(file_);
    std::string line;
    size_t index = 0;
    json answer = nullptr;
    bool found = false;
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // Blank lines are not counted: with used_ at 2, the third non-blank line is taken.
      if (index++ < used_) continue;
      answer = json::parse(line, nullptr, false);  // a line that is not JSON stays "discarded": unusable
      found = true;
      break;
    }
    // Nothing is consumed when the file runs out, so a line appended later goes to the next
    // dialog.
    if (found) ++used_;
    std::fprintf(stderr, "[dialog] %s %s -> %s\n", what, Quoted(detail).c_str(),
                 found ? Dump(answer).c_str() : "(no answer queued: cancelled)");
    return answer;
  }

  static void unusable(const char* what, const json& answer) {
    std::fprintf(stderr, "[dialog] unusable answer for %s: %s (cancelled)\n", what, Dump(answer).c_str());
  }

  std::string file_;
  std::mutex mu_;
  size_t used_ = 0;
};

}  // namespace

std::unique_ptr<DialogHost> MakeScriptedDialogHost(std::string answersFile) {
  return std::make_unique<ScriptedDialogHost>(std::move(answersFile));
}

}  // namespace lumetra::shell
