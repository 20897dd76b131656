// The dialog and file services together: what the dialogs answer, and which paths the file service
// then reads and writes (only those the user picked), with a fake in place of the native dialogs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "shell/core/dialog_host.h"
#include "shell/core/picked_paths.h"
#include "shell/core/service.h"
#include "shell/services/dialog/dialog_service.h"
#include "shell/services/dialog/scripted_dialog_host.h"
#include "shell/services/fs/fs_service.h"
#include "shell/services/notification/notification_service.h"

namespace lumetra::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Upper bound on how long Call and the notification test wait for a reply that comes from another
// thread. A handler that never replies then fails the test with "no reply" instead of hanging it.
constexpr auto kWait = 20s;

// Answers each dialog with the next queued answer, from a thread of its own as a real one might.
class FakeDialogHost : public DialogHost {
 public:
  // Answers are taken first in, first out, one for each dialog shown, whatever its kind. So a test
  // must queue them in the order its dialogs will appear.
  void queue(json answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.push_back(std::move(answer));
  }

  // An array answer becomes the list of paths and a lone string becomes a one-element list. Null,
  // or an empty queue, gives nullopt, which the service passes on as a cancel. `done` and `paths`
  // are captured by value because the detached thread outlives this call.
  void open(FileDialogOptions options, PathsDone done) override {
    json a = take(&options, nullptr);
    std::optional<std::vector<std::string>> paths;
    if (a.is_array()) paths = a.get<std::vector<std::string>>();
    if (a.is_string()) paths = std::vector<std::string>{a.get<std::string>()};
    std::thread([done, paths] { done(paths); }).detach();
  }
  // Only a string answer yields a path. An array, null or no queued answer all give nullopt, so
  // the dialog reads as cancelled.
  void save(FileDialogOptions options, PathDone done) override {
    json a = take(&options, nullptr);
    std::optional<std::string> path;
    if (a.is_string()) path = a.get<std::string>();
    std::thread([done, path] { done(path); }).detach();
  }
  // Only a JSON true counts as yes. False, null, a string or an empty queue all answer no.
  void message(MessageOptions options, AnswerDone done) override {
    json a = take(nullptr, &options);
    bool yes = a.is_boolean() && a.get<bool>();
    std::thread([done, yes] { done(yes); }).detach();
  }

  // take writes these before the reply thread starts, so once Call returns they hold the options
  // of the dialog just answered. Tests use them to check how the service turned the page's
  // arguments into host options.
  FileDialogOptions lastFile;
  MessageOptions lastMessage;
  // Counts every dialog requested, of any kind, even when no answer was queued.
  // DialogRefusesMalformedArguments relies on it staying 0 to show that arguments are checked
  // before any dialog is asked for.
  int shown = 0;

 private:
  // Each caller passes exactly one non-null pointer. The options are recorded and the count raised
  // before the queue is checked, so a dialog with nothing queued is still counted and gets JSON
  // null.
  json take(FileDialogOptions* file, MessageOptions* message) {
    std::lock_guard<std::mutex> lock(mu_);
    ++shown;
    if (file) lastFile = *file;
    if (message) lastMessage = *message;
    if (answers_.empty()) return nullptr;
    json a = answers_.front();
    answers_.pop_front();
    return a;
  }

  // Guards the queue and the recorded fields. queue runs on the test thread, while take runs on
  // whatever thread the service calls the host from.
  std::mutex mu_;
  std::deque<json> answers_;
};

// Byte-for-byte conversions with no encoding check, so invalid UTF-8, a byte-order mark and NUL
// bytes survive the round trip unchanged.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Returns "" when the call succeeded, so a comparison with an expected error also fails if the
// call wrongly succeeds. An error body must hold a JSON string, or json::parse throws.
std::string ErrorOf(const InvokeReply& reply) {
  if (reply.ok) return "";
  return json::parse(Text(reply.body)).get<std::string>();
}

// A failed check is recorded but the body is still parsed, so a test goes on to report what it
// actually got.
json JsonOf(const InvokeReply& reply) {
  EXPECT_TRUE(reply.ok) << Text(reply.body);
  EXPECT_EQ(reply.contentType, "application/json");
  return json::parse(Text(reply.body));
}

// Reads in binary so bytes come back exactly. A missing file gives "", because the failed stream
// makes an empty iterator range.
std::string FileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates any existing contents. Given "", it creates an empty file, which the size test then
// grows sparsely.
void WriteText(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Percent-encodes every byte but the unreserved ones, as the page's encodeURIComponent does.
std::string Encoded(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Bytes are taken as unsigned, so anything at or above 0x80 falls to the escape branch; in the
    // default C locale only ASCII letters and digits pass. For example, "é" in UTF-8 (C3 A9)
    // becomes "%C3%A9" and a space becomes "%20".
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // High nibble first, then low: '/' (0x2F) becomes "%2F".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Each test gets a fresh temporary folder, a two-worker pool, the fake host, and one PickedPaths
// shared by both services. That shared object is what lets a path answered by a dialog become
// usable by the file service.
class DialogFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the Xs in place, so `pattern` names the created folder afterwards.
    char pattern[] = "/tmp/lumetra-dialog-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // canonical resolves any link in the temporary path. Paths built from dir_ then contain no
    // links except those a test makes itself, which the link tests depend on.
    dir_ = fs::canonical(pattern);
    context_.pool = &pool_;
    context_.dialogs = &dialogs_;
    // Runs the task at once on the calling thread, so work the services send to the main thread
    // happens inline in tests.
    context_.runOnMain = [](std::function<void()> task) { task(); };
    // Both services are built over the same picked_ and must initialise successfully before any
    // call is handled.
    dialog_ = MakeDialogService(picked_);
    files_ = MakeFsService(picked_);
    ASSERT_TRUE(dialog_->init(context_).ok());
    ASSERT_TRUE(files_->init(context_).ok());
  }

  // A second reply may arrive after Call has already returned. Double replies are therefore
  // counted as they happen and only checked here, once the test is over.
  void TearDown() override {
    fs::remove_all(dir_);
    EXPECT_EQ(doubleReplies_.load(), 0) << "a call was answered more than once";
  }

  // Builds an Invocation as the bridge would, with a "plugin:<service>|<command>" key and both
  // labels "main", then blocks on a promise that reply fulfils. handle returning false means the
  // service does not take that command.
  InvokeReply Call(Service& service, const std::string& command, InvokeBody body, HeaderMap headers = {}) {
    auto promise = std::make_shared<std::promise<InvokeReply>>();
    auto future = promise->get_future();
    auto replied = std::make_shared<std::atomic<bool>>(false);
    Invocation call;
    call.service = std::string(service.name());
    call.command = command;
    call.key = "plugin:" + call.service + "|" + command;
    call.body = std::move(body);
    call.headers = std::move(headers);
    call.windowLabel = call.webviewLabel = "main";
    call.reply = [promise, replied, this](InvokeReply reply) {
      // exchange returns the earlier value. The first reply sets the flag and fulfils the promise;
      // any later reply is only counted, since a second set_value would throw future_error.
      if (replied->exchange(true)) {
        ++doubleReplies_;
        return;
      }
      promise->set_value(std::move(reply));
    };
    EXPECT_TRUE(service.handle(call)) << command;
    // On timeout this returns an error reply, so a caller's ErrorOf sees "no reply" instead of
    // blocking again on future.get.
    if (future.wait_for(kWait) != std::future_status::ready) {
      ADD_FAILURE() << command << ": no reply";
      return InvokeReply::Error("no reply");
    }
    return future.get();
  }

  InvokeReply Dialog(const std::string& command, json args) { return Call(*dialog_, command, JsonBody(std::move(args))); }

  // Reads put the path in a JSON body. Writes send the bytes as the body and the path,
  // percent-encoded, in a header; FsWriteOptionsAndFailures checks that the service insists on
  // this shape.
  InvokeReply Read(const std::string& path) { return Call(*files_, "read_text_file", JsonBody({{"path", path}})); }

  InvokeReply Write(const std::string& path, std::string_view text, std::string options = "{}") {
    InvokeBody body;
    body.kind = InvokeBody::Kind::kBytes;
    body.bytes = Bytes(text);
    // Only the path is encoded; options go in their header as given, with "{}" as the default.
    return Call(*files_, "write_text_file", std::move(body), {{"path", Encoded(path)}, {"options", options}});
  }

  // Picks `path` the way the page does: through a save dialog the user answers with it.
  void Pick(const fs::path& path) {
    dialogs_.queue(path.string());
    // An ASSERT in a void helper only returns from Pick, and the calling test goes on. A reply
    // equal to the path shows the dialog service accepted the answer and recorded the pick.
    ASSERT_EQ(JsonOf(Dialog("save", {{"options", json::object()}})), path.string());
  }

  // Sets only the JSON value and leaves `kind` as constructed. The byte bodies elsewhere set
  // kBytes explicitly.
  static InvokeBody JsonBody(json value) {
    InvokeBody body;
    body.json = std::move(value);
    return body;
  }

  fs::path dir_;
  WorkerPool pool_{2};
  FakeDialogHost dialogs_;
  std::shared_ptr<PickedPaths> picked_ = std::make_shared<PickedPaths>();
  ServiceContext context_;
  std::unique_ptr<Service> dialog_;
  std::unique_ptr<Service> files_;
  // Raised from whichever thread replies, hence atomic.
  std::atomic<int> doubleReplies_{0};
};

// One filter named "JSON" with the single extension "json". DialogAnswersOpenAndSave checks that
// it reaches the host with both parts intact.
const json kJsonFilter = json::array({{{"name", "JSON"}, {"extensions", {"json"}}}});

TEST_F(DialogFsTest, DialogAnswersOpenAndSave) {
  const std::string a = (dir_ / "a.json").string(), b = (dir_ / "b.json").string();
  struct Case {
    const char* command;
    json options;
    json answer;    // what the user chose (null: cancelled)
    json expected;  // what the page receives
  };
  const Case cases[] = {
      {"save", {{"defaultPath", "lumetra-favorites-2025-01-02.json"}, {"filters", kJsonFilter}}, a, a},
      {"save", {{"defaultPath", "x.json"}}, nullptr, nullptr},
      {"open", {{"filters", kJsonFilter}, {"multiple", false}}, json::array({a}), a},
      {"open", {{"filters", kJsonFilter}, {"multiple", false}}, nullptr, nullptr},
      {"open", {{"multiple", true}}, json::array({a, b}), json::array({a, b})},
      {"open", {{"multiple", true}}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.options.dump() + " -> " + c.answer.dump());
    dialogs_.queue(c.answer);
    // An open with multiple false answers a single string even though the host returned a
    // one-element array. With multiple true the page gets the array, and a cancel gives null for
    // every command.
    EXPECT_EQ(JsonOf(Dialog(c.command, {{"options", c.options}})), c.expected);
    // When the page omits them, defaultPath reaches the host as "" and multiple as false.
    EXPECT_EQ(dialogs_.lastFile.defaultPath, c.options.value("defaultPath", ""));
    EXPECT_EQ(dialogs_.lastFile.multiple, c.options.value("multiple", false));
    if (c.options.contains("filters")) {
      ASSERT_EQ(dialogs_.lastFile.filters.size(), 1u);
      EXPECT_EQ(dialogs_.lastFile.filters[0].name, "JSON");
      EXPECT_EQ(dialogs_.lastFile.filters[0].extensions, std::vector<std::string>{"json"});
    } else {
      EXPECT_TRUE(dialogs_.lastFile.filters.empty());
    }
  }
  // Arguments without options at all are a plain dialog.
  dialogs_.queue(nullptr);
  // With no `options` key, the host is still asked and a cancel still comes back as null.
  EXPECT_EQ(JsonOf(Dialog("open", json::object())), nullptr);
}

TEST_F(DialogFsTest, DialogRefusesMalformedArguments) {
  const struct {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"open", {{"options", "json"}}, "invalid args `options` for command `open`: expected an object"},
      {"save", {{"options", {{"filters", "json"}}}}, "invalid args `filters` for command `save`: expected a list of {name, extensions}"},
      {"save", {{"options", {{"filters", {{{"name", "JSON"}}}}}}}, "invalid args `filters` for command `save`: expected a list of {name, extensions}"},
      {"open", {{"options", {{"filters", {{{"name", "JSON"}, {"extensions", {1}}}}}}}}, "invalid args `filters` for command `open`: expected extensions as strings"},
      {"open", {{"options", {{"multiple", "yes"}}}}, "invalid args `multiple` for command `open`: expected a boolean"},
      {"save", {{"options", {{"defaultPath", 3}}}}, "invalid args `defaultPath` for command `save`: expected a string"},
      {"message", json::object(), "invalid args `message` for command `message`: expected a string"},
      {"confirm", {{"message", "Sure?"}, {"kind", "loud"}}, "invalid args `kind` for command `confirm`: expected \"info\", \"warning\" or \"error\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Every error names the argument, the command and what was expected, and it comes back as a
    // JSON string body.
    EXPECT_EQ(ErrorOf(Dialog(c.command, c.args)), c.error);
  }
  // Only holds if each refusal happens before the host is called, since take counts every request.
  EXPECT_EQ(dialogs_.shown, 0) << "no dialog is shown for arguments it cannot use";
}

TEST_F(DialogFsTest, DialogMessageAskConfirm) {
  const struct {
    const char* command;
    json args;
    json answer;
    json expected;
    MessageButtons buttons;
    MessageKind kind;
    const char* ok;
    const char* cancel;
  } cases[] = {
      {"message", {{"message", "Saved"}, {"title", "Export"}}, true, nullptr, MessageButtons::kOk, MessageKind::kInfo, "", ""},
      {"message", {{"message", "Failed"}, {"kind", "error"}, {"okLabel", "Close"}}, false, nullptr, MessageButtons::kOk, MessageKind::kError, "Close", ""},
      {"ask", {{"message", "Go on?"}, {"yesLabel", "Go"}, {"noLabel", "Stay"}}, true, true, MessageButtons::kYesNo, MessageKind::kInfo, "Go", "Stay"},
      {"ask", {{"message", "Go on?"}}, false, false, MessageButtons::kYesNo, MessageKind::kInfo, "", ""},
      {"confirm", {{"message", "Delete?"}, {"kind", "warning"}}, true, true, MessageButtons::kOkCancel, MessageKind::kWarning, "", ""},
      {"confirm", {{"message", "Delete?"}, {"cancelLabel", "Keep"}}, false, false, MessageButtons::kOkCancel, MessageKind::kInfo, "", "Keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    dialogs_.queue(c.answer);
    // message always replies null, whatever button was pressed. ask and confirm reply with the
    // host's yes or no as a boolean.
    EXPECT_EQ(JsonOf(Dialog(c.command, c.args)), c.expected);
    EXPECT_EQ(dialogs_.lastMessage.message, c.args["message"]);
    EXPECT_EQ(dialogs_.lastMessage.title, c.args.value("title", ""));
    // The command picks the buttons: message gives kOk, ask gives kYesNo and confirm gives
    // kOkCancel. ask's yesLabel and noLabel land in okLabel and cancelLabel.
    EXPECT_EQ(dialogs_.lastMessage.buttons, c.buttons);
    EXPECT_EQ(dialogs_.lastMessage.kind, c.kind);
    EXPECT_EQ(dialogs_.lastMessage.okLabel, c.ok);
    EXPECT_EQ(dialogs_.lastMessage.cancelLabel, c.cancel);
  }
}

TEST_F(DialogFsTest, DialogWithoutPlatformDialogsFails) {
  // The host is removed after init, so the expected error shows that the service looks at
  // context.dialogs on each call, not only at init.
  context_.dialogs = nullptr;
  EXPECT_EQ(ErrorOf(Dialog("save", json::object())), "dialogs are not available");
  Invocation call;
  call.command = "pick_color";
  // No reply callback is set, so the service must refuse the unknown command without trying to
  // answer it.
  EXPECT_FALSE(dialog_->handle(call));
}

TEST_F(DialogFsTest, DialogRefusesPathThatIsNotUtf8) {
  // A lone 0xE9 byte is not a complete UTF-8 sequence, so the service must refuse the answer
  // instead of passing it on to the page.
  dialogs_.queue(std::string("/tmp/caf\xe9.json"));
  EXPECT_EQ(ErrorOf(Dialog("save", json::object())), "the chosen path is not valid UTF-8");
}

TEST_F(DialogFsTest, FsAdmitsOnlyPickedPaths) {
  const fs::path opened = dir_ / "opened.json", saved = dir_ / "saved.json", other = dir_ / "other.json";
  WriteText(opened, "opened");
  WriteText(other, "other");
  dialogs_.queue(json::array({opened.string()}));
  // One path comes from an open dialog and one from a save (through Pick), so both kinds of pick
  // are shown to admit paths.
  ASSERT_EQ(JsonOf(Dialog("open", {{"options", {{"filters", kJsonFilter}, {"multiple", false}}}})), opened.string());
  Pick(saved);

  // A file chosen to open is writable as well, and one chosen to save readable.
  EXPECT_EQ(Text(Read(opened).body), "opened");
  EXPECT_TRUE(Write(opened, "replaced").ok);
  EXPECT_EQ(FileText(opened), "replaced");
  EXPECT_TRUE(Write(saved, "saved").ok);
  EXPECT_EQ(Text(Read(saved).body), "saved");

  // Covers an unpicked file that exists, one that was never made, the folder holding the picks,
  // and a system file. Each is refused for both read and write, and the error repeats the path as
  // sent.
  for (const fs::path& p : {other, dir_ / "never.json", dir_, fs::path("/etc/passwd")}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(ErrorOf(Read(p)), "forbidden path: " + p.string());
    EXPECT_EQ(ErrorOf(Write(p, "x")), "forbidden path: " + p.string());
  }
  EXPECT_EQ(FileText(other), "other");
  // A refused write must not create the file it named.
  EXPECT_FALSE(fs::exists(dir_ / "never.json"));

  // A cancelled dialog adds nothing.
  dialogs_.queue(nullptr);
  EXPECT_EQ(JsonOf(Dialog("save", json::object())), nullptr);
  EXPECT_EQ(ErrorOf(Read(other)), "forbidden path: " + other.string());
}

TEST_F(DialogFsTest, FsSavePickedThenWrittenThenRead) {
  // A save path does not exist when it is picked; spaces and non-ASCII letters travel encoded.
  const fs::path file = dir_ / "my favorites é.json";
  Pick(file);
  ASSERT_FALSE(fs::exists(file));
  const std::string text = "{\n  \"version\": 1,\n  \"favorites\": []\n}";
  InvokeReply written = Write(file, text);
  ASSERT_TRUE(written.ok) << ErrorOf(written);
  // A successful write replies with JSON null.
  EXPECT_EQ(JsonOf(written), nullptr);
  EXPECT_EQ(FileText(file), text);

  InvokeReply read = Read(file.string());
  ASSERT_TRUE(read.ok) << ErrorOf(read);
  // Reads reply with the raw bytes as an octet stream, not as a JSON string.
  EXPECT_EQ(read.contentType, "application/octet-stream");
  EXPECT_EQ(Text(read.body), text);

  // A second write replaces the contents, also with fewer bytes.
  ASSERT_TRUE(Write(file, "[]").ok);
  EXPECT_EQ(Text(Read(file).body), "[]");
  // Bytes come back as they are, a byte-order mark and invalid UTF-8 included.
  const std::string odd = "\xEF\xBB\xBF{\xff}";
  ASSERT_TRUE(Write(file, odd).ok);
  EXPECT_EQ(Text(Read(file).body), odd);
}

TEST_F(DialogFsTest, FsRefusesPathTricks) {
  const fs::path picked = dir_ / "picked.json", secret = dir_ / "secret.json";
  fs::create_directory(dir_ / "sub");
  WriteText(picked, "picked");
  WriteText(secret, "secret");
  Pick(picked);
  fs::create_symlink(secret, dir_ / "link.json");
  const fs::path cwd = fs::current_path();
  // With the working folder at dir_, "picked.json" would resolve to the picked file. Its refusal
  // shows that relative paths are rejected by their form, not by where they lead.
  fs::current_path(dir_);

  const std::string tricks[] = {
      (dir_ / "sub" / ".." / "secret.json").string(),  // climbs to a file that was not picked
      (dir_ / "sub" / ".." / "picked.json").string(),  // "..": never needed, refused even where it lands well
      (dir_ / "link.json").string(),                   // a link to a file that was not picked
      "picked.json",                                   // relative, though it names the picked file from here
      "./picked.json",
      "",
  };
  for (const auto& p : tricks) {
    SCOPED_TRACE(p);
    EXPECT_EQ(ErrorOf(Read(p)), "forbidden path: " + p);
    EXPECT_EQ(ErrorOf(Write(p, "x")), "forbidden path: " + p);
  }
  // The working folder is process-wide, so it is restored for the checks below and for later
  // tests.
  fs::current_path(cwd);
  // An encoded NUL cannot cut the path short.
  InvokeBody body;
  body.kind = InvokeBody::Kind::kBytes;
  // The body is empty and the header decodes to the picked path, a NUL, then ".txt". The error
  // echoes all of it, NUL included, so the path was not cut at the NUL and matched against the
  // pick.
  InvokeReply nul = Call(*files_, "write_text_file", std::move(body), {{"path", Encoded(picked.string()) + "%00.txt"}});
  EXPECT_EQ(ErrorOf(nul), "forbidden path: " + picked.string() + std::string(1, '\0') + ".txt");
  EXPECT_EQ(FileText(secret), "secret");
  EXPECT_EQ(FileText(picked), "picked");

  // The picked file swapped for a link after the pick leads nowhere else.
  fs::remove(picked);
  // Same path string as the pick, now a link to the unpicked file.
  fs::create_symlink(secret, picked);
  EXPECT_EQ(ErrorOf(Read(picked)), "forbidden path: " + picked.string());
  EXPECT_EQ(ErrorOf(Write(picked, "x")), "forbidden path: " + picked.string());
  EXPECT_EQ(FileText(secret), "secret");
}

TEST_F(DialogFsTest, FsFollowsLinkedFoldersOfPickedPaths) {
  // A dialog may hand back a path through a linked folder (a linked home, say); the same path is
  // then admitted, and so is the real one, since both name the one file.
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "linked");
  const fs::path viaLink = dir_ / "linked" / "f.json";
  Pick(viaLink);
  ASSERT_TRUE(Write(viaLink, "one").ok);
  // The write through the linked folder lands in the real folder, and reading through the real
  // path is admitted as well.
  EXPECT_EQ(FileText(dir_ / "real" / "f.json"), "one");
  EXPECT_EQ(Text(Read(dir_ / "real" / "f.json").body), "one");
}

TEST_F(DialogFsTest, FsWriteOptionsAndFailures) {
  const fs::path file = dir_ / "w.json";
  Pick(file);
  const struct {
    const char* options;
    const char* before;  // nullptr: no file
    const char* after;   // nullptr: still no file
    const char* error;   // "" for success
  } cases[] = {
      {"{}", nullptr, "new", ""},
      {"", "old contents", "new", ""},
      {"null", "old", "new", ""},
      {"undefined", "old", "new", ""},
      {R"({"append":true})", "old+", "old+new", ""},
      {R"({"create":false})", nullptr, nullptr, "failed to open "},
      {R"({"createNew":true})", "old", "old", "failed to open "},
      {R"({"createNew":true})", nullptr, "new", ""},
      {R"({"append":"yes"})", "old", "old", "invalid args `options` for command `write_text_file`: `append` must be a boolean"},
      {"[1]", "old", "old", "invalid args `options` for command `write_text_file`: expected a JSON object"},
      {"{not json", "old", "old", "invalid args `options` for command `write_text_file`: expected a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // Each case starts from the state given by `before`, with no file left over from the previous
    // case.
    fs::remove(file);
    if (c.before) WriteText(file, c.before);
    std::string error = ErrorOf(Write(file, "new", c.options));
    // Matches only the expected prefix, since failure messages go on with the path and the
    // system's reason.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error);
    // Makes a success with an error message, and a failure with no message, both fail the case.
    EXPECT_EQ(std::string(c.error).empty(), error.empty()) << error;
    if (c.after) EXPECT_EQ(FileText(file), c.after);
    else EXPECT_FALSE(fs::exists(file));
  }

  // The body must be the bytes and the path a header.
  EXPECT_EQ(ErrorOf(Call(*files_, "write_text_file", JsonBody({{"path", file.string()}, {"contents", "x"}}))),
            "invalid args for command `write_text_file`: expected the file's bytes as the body");
  InvokeBody body;
  body.kind = InvokeBody::Kind::kBytes;
  EXPECT_EQ(ErrorOf(Call(*files_, "write_text_file", std::move(body))),
            "invalid args `path` for command `write_text_file`: missing the `path` header");
}

TEST_F(DialogFsTest, FsReadFailures) {
  const fs::path missing = dir_ / "missing.json", folder = dir_ / "folder";
  fs::create_directory(folder);
  Pick(missing);
  // A folder can be picked through a save dialog even though it already exists.
  Pick(folder);
  EXPECT_EQ(ErrorOf(Read(missing)), "failed to open " + missing.string() + ": No such file or directory");
  // Opening a folder for reading succeeds, so the failure comes at the read. A write fails
  // earlier, when the folder is opened.
  EXPECT_EQ(ErrorOf(Read(folder)), "failed to read " + folder.string() + ": Is a directory");
  EXPECT_EQ(ErrorOf(Write(folder, "x")), "failed to open " + folder.string() + ": Is a directory");
  // A missing path, a number, or arguments that are not an object all get the same error.
  for (const json& args : {json::object(), json{{"path", 7}}, json::array({"x"})}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(ErrorOf(Call(*files_, "read_text_file", JsonBody(args))),
              "invalid args `path` for command `read_text_file`: expected a string");
  }
}

// A file larger than the read's limit is refused before it is read: the caller's `maxBytes`, and at
// most the service's own 512 MiB. A file that holds more than its size says is cut off as it is read.
TEST_F(DialogFsTest, FsRefusesFilesOverTheReadLimit) {
  // 512 << 20 = 536870912 bytes, the service's own ceiling.
  constexpr uint64_t kCeiling = 512ull << 20;
  const fs::path small = dir_ / "small.json", huge = dir_ / "huge.json";
  WriteText(small, "0123456789");
  WriteText(huge, "");
  // 1 GiB, twice the ceiling, so the huge file is refused even when maxBytes is missing or larger.
  fs::resize_file(huge, 1ull << 30);  // sparse: a size, no data
  // Its size is 0, its text is not: only the read itself can see that it is too much.
  const fs::path told = fs::canonical("/proc/self/status");
  // Every path must be picked before the service will even check its size.
  for (const fs::path& p : {small, huge, told}) Pick(p);
  auto tooLarge = [](const fs::path& p, uint64_t limit) {
    return "file too large: " + p.string() + " (over " + std::to_string(limit) + " bytes)";
  };
  struct Case {
    fs::path path;
    json maxBytes;  // null: not given
    std::string error;  // "": read whole
  } cases[] = {
      {small, nullptr, ""},
      {small, 10, ""},
      {small, 9, tooLarge(small, 9)},
      {small, 0, tooLarge(small, 0)},
      {huge, nullptr, tooLarge(huge, kCeiling)},
      {huge, 1ull << 40, tooLarge(huge, kCeiling)},
      {huge, 256 << 20, tooLarge(huge, 256 << 20)},
      {told, 16, tooLarge(told, 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " maxBytes " + c.maxBytes.dump());
    json args = {{"path", c.path.string()}};
    if (!c.maxBytes.is_null()) args["maxBytes"] = c.maxBytes;
    InvokeReply reply = Call(*files_, "read_text_file", JsonBody(args));
    if (c.error.empty()) {
      ASSERT_TRUE(reply.ok) << ErrorOf(reply);
      EXPECT_EQ(Text(reply.body), "0123456789");
    } else {
      EXPECT_EQ(ErrorOf(reply), c.error);
    }
  }
  // A negative number, a fraction, a numeric string and a boolean are each refused.
  for (const json& bad : {json(-1), json(1.5), json("10"), json(true)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(ErrorOf(Call(*files_, "read_text_file", JsonBody({{"path", small.string()}, {"maxBytes", bad}}))),
              "invalid args `maxBytes` for command `read_text_file`: expected a non-negative integer");
  }
}

TEST_F(DialogFsTest, FsAnswersOnlyItsTwoCommands) {
  // Only read_text_file and write_text_file are taken; other file commands go unanswered so that
  // another handler may claim them.
  for (const char* command : {"exists", "read_file", "mkdir", "read_dir", "read_text_file_lines"}) {
    Invocation call;
    call.command = command;
    // Fails the test if the service answers a command it does not claim.
    call.reply = [](InvokeReply) { ADD_FAILURE() << "an unknown command was answered"; };
    EXPECT_FALSE(files_->handle(call)) << command;
  }
}

// The answers file of test builds.
class DialogScriptedHostTest : public ::testing::Test {
 protected:
  // The folder is not canonicalised here, since only the host reads the answers file, through the
  // path it was given at construction.
  void SetUp() override {
    char pattern[] = "/tmp/lumetra-dialog-answers-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = dir_ / "answers.jsonl";
    host_ = MakeScriptedDialogHost(file_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens in append mode, so lines can be added after the host was made and after earlier answers
  // were taken.
  void Append(std::string_view lines) {
    std::ofstream out(file_, std::ios::app);
    out << lines;
  }
  std::optional<std::vector<std::string>> Open() {
    // Starts from a sentinel so that a callback that never ran shows as "(not answered)".
    // Capturing by reference requires the host to answer before open returns, which the scripted
    // host does, unlike FakeDialogHost.
    std::optional<std::vector<std::string>> out = std::vector<std::string>{"(not answered)"};
    host_->open({}, [&out](std::optional<std::vector<std::string>> paths) { out = std::move(paths); });
    return out;
  }
  std::optional<std::string> Save() {
    std::optional<std::string> out = "(not answered)";
    host_->save({}, [&out](std::optional<std::string> path) { out = std::move(path); });
    return out;
  }
  std::optional<bool> Ask(MessageButtons buttons) {
    // Starts empty, so a message left unanswered compares unequal to both true and false.
    std::optional<bool> out;
    MessageOptions o;
    o.message = "Sure?";
    o.buttons = buttons;
    host_->message(o, [&out](bool yes) { out = yes; });
    return out;
  }

  fs::path dir_, file_;
  std::unique_ptr<DialogHost> host_;
};

TEST_F(DialogScriptedHostTest, TakesAnswersInOrder) {
  using Paths = std::vector<std::string>;
  Append("\"/tmp/a.json\"\n[\"/tmp/b.json\",\"/tmp/c.json\"]\n\n\"/tmp/s.json\"\nnull\ntrue\nfalse\n");
  EXPECT_EQ(Open(), Paths{"/tmp/a.json"});
  EXPECT_EQ(Open(), (Paths{"/tmp/b.json", "/tmp/c.json"}));
  EXPECT_EQ(Ask(MessageButtons::kOk), true) << "a message takes no answer";
  // Getting "/tmp/s.json" here shows the kOk message took no line and the blank line was skipped.
  EXPECT_EQ(Save(), "/tmp/s.json");
  EXPECT_EQ(Save(), std::nullopt);
  EXPECT_EQ(Ask(MessageButtons::kYesNo), true);
  EXPECT_EQ(Ask(MessageButtons::kOkCancel), false);
  // Nothing left: cancelled. Answers appended later are taken.
  EXPECT_EQ(Open(), std::nullopt);
  // With the file used up, an OK/Cancel question answers no.
  EXPECT_EQ(Ask(MessageButtons::kOkCancel), false);
  Append("\"/tmp/later.json\"\n");
  EXPECT_EQ(Save(), "/tmp/later.json");
}

TEST_F(DialogScriptedHostTest, UnusableAnswersCancel) {
  Append("true\n[\"/tmp/a.json\", 3]\n{oops\n\"/tmp/x\"\n7\n");
  // Each unusable line is still used up. Every dialog below takes the next line, even though each
  // line here leads to a cancel or a no.
  EXPECT_EQ(Save(), std::nullopt);           // a boolean for a path
  EXPECT_EQ(Open(), std::nullopt);           // a list with a number in it
  EXPECT_EQ(Open(), std::nullopt);           // not JSON
  EXPECT_EQ(Ask(MessageButtons::kYesNo), false);  // a path for a question
  EXPECT_EQ(Save(), std::nullopt);           // a number
}

TEST(NotificationServiceTest, AnswersPermissionsAndRefusesUnknown) {
  WorkerPool pool(1);
  ServiceContext context;
  context.pool = &pool;
  auto service = MakeNotificationService();
  ASSERT_TRUE(service->init(context).ok());
  const struct {
    const char* command;
    json args;
    // The raw body text: JSON true, a JSON string, or an error message encoded as a JSON string.
    std::string reply;
  } cases[] = {
      {"is_permission_granted", json::object(), "true"},
      {"request_permission", json::object(), "\"granted\""},
      {"permission_state", json::object(), "\"granted\""},
      {"notify", {{"options", {{"body", "no title"}}}}, "\"invalid args `options` for command `notify`: expected a `title` string\""},
  };
  for (const auto& c : cases) {
    // Lives on the stack and is captured by reference. This is sound only because the loop waits
    // for the reply before the promise goes out of scope.
    std::promise<InvokeReply> got;
    Invocation call;
    call.command = c.command;
    call.body.json = c.args;
    call.reply = [&got](InvokeReply r) { got.set_value(std::move(r)); };
    ASSERT_TRUE(service->handle(call));
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(Text(future.get().body), c.reply) << c.command;
  }
  Invocation unknown;
  unknown.command = "create_channel";
  // Unknown commands are refused, as with the other services.
  EXPECT_FALSE(service->handle(unknown));
}

}  // namespace
}  // namespace lumetra::shell
