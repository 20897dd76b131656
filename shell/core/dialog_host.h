// What the platform layer offers the dialog service: native file and message dialogs that answer
// through a callback and never block the event loop while the user decides.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::shell {

// One file type the user can choose: its name and its extensions without the dot ("*" for any).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  std::string title;                // empty: the platform's own
  std::string defaultPath;          // a folder, a file, or (save) a bare file name to suggest
  std::vector<FileFilter> filters;  // the first one is selected, and its first extension is the default
  bool multiple = false;            // open: more than one file may be chosen
  bool directory = false;           // open: folders instead of files
};

enum class MessageKind { kInfo, kWarning, kError };
enum class MessageButtons { kOk, kOkCancel, kYesNo };

struct MessageOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::kInfo;
  MessageButtons buttons = MessageButtons::kOk;
  std::string okLabel;      // empty: the platform's own for the buttons chosen
  std::string cancelLabel;  // likewise
};

// Callbacks may come on any thread, exactly once per dialog.
class DialogHost {
 public:
  using PathsDone = std::function<void(std::optional<std::vector<std::string>>)>;  // nullopt: cancelled
  using PathDone = std::function<void(std::optional<std::string>)>;                 // nullopt: cancelled
  using AnswerDone = std::function<void(bool)>;  // true: OK or Yes; false: Cancel, No or closed

  virtual ~DialogHost() = default;
  // May be called from any thread.
  virtual void open(FileDialogOptions options, PathsDone done) = 0;
  virtual void save(FileDialogOptions options, PathDone done) = 0;
  virtual void message(MessageOptions options, AnswerDone done) = 0;
};

}  // namespace lumetra::shell
