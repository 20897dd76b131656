/*
 * Implements DialogHost with native GTK dialogs and routes the page's alert and confirm through
 * it. Each request from a service is queued onto the main loop with Later, then builds a file
 * chooser or message dialog. A heap state object bound to the dialog's response and destroy
 * signals hands the result to the caller at most once. It passes the choice on accept, and no
 * paths or false on cancel or when the widget is destroyed, then frees itself on destroy. Script
 * dialogs are held by reference until their answer comes back through the host and is applied on
 * the main loop.
 */
#include "shell/platform/gtk/gtk_dialogs.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef LUMETRA_ALLOW_AUTOMATION
#include "shell/services/dialog/scripted_dialog_host.h"
#endif

namespace lumetra::shell {

namespace {

// Queues `task` on the main loop, from any thread. Always queued, never run in place, so an answer
// never arrives inside the signal handler that asked the question.
void Later(std::function<void()> task) {
  // Heap copy because the idle source outlives this call; the destroy notifier frees it after its
  // single run.
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
    (*static_cast<std::function<void()>*>(p))();
    // Removing the source makes each task run once.
    return G_SOURCE_REMOVE;
  }, heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Button labels are mnemonics: a caller's "_" is shown as written.
std::string Label(const std::string& given, const char* fallback) {
  // The fallback is used as given, so its own "_" stays a mnemonic.
  if (given.empty()) return fallback;
  std::string out;
  // Each "_" is doubled: "Save_As" becomes "Save__As", shown as "Save_As" with no accelerator key.
  for (char c : given) out += c == '_' ? std::string("__") : std::string(1, c);
  return out;
}

// GTK 3 matches file patterns case-sensitively: "json" becomes "*.[jJ][sS][oO][nN]".
std::string CaselessPattern(const std::string& extension) {
  // An empty extension or "*" matches every file.
  if (extension.empty() || extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    // Only ASCII letters get a two-case class; other bytes, including UTF-8 ones, are copied as
    // they are.
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else if (c == '*' || c == '?' || c == '[') {
      // Glob metacharacters are bracketed so they match literally: "a*b" becomes "*.[aA][*][bB]".
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// --- file choosers ----------------------------------------------------------------------------------------

struct ChooserState {
  // Built on the main loop by GtkDialogHost; ShowChooser then owns it until the dialog's destroy.
  ChooserState(FileDialogOptions o, bool forSave, DialogHost::PathsDone d)
      : options(std::move(o)), save(forSave), done(std::move(d)) {}

  FileDialogOptions options;
  bool save = false;
  DialogHost::PathsDone done;
  std::vector<GtkFileFilter*> filters;  // owned by the chooser, in the order of options.filters
  // Set by the first answer, so the response and the destroy that follows cannot both report.
  bool answered = false;

  void answer(std::optional<std::vector<std::string>> paths) {
    if (answered) return;
    answered = true;
    done(std::move(paths));
  }
};

// An empty or relative path leaves an open dialog at GTK's own folder. A save dialog goes to the
// home folder, with the suggestion's base name: "docs/report.txt" offers "report.txt" in home.
void ApplyDefaultPath(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (path.empty() || !g_path_is_absolute(path.c_str())) {
    if (save) {
      gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
      // Only a bare name of a relative suggestion is used: it names no folder we could trust.
      if (!path.empty()) {
        gchar* base = g_path_get_basename(path.c_str());
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(base);
      }
    }
    return;
  }
  // An existing directory becomes the folder; no name is set, even when saving.
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gchar* dir = g_path_get_dirname(path.c_str());
  gchar* base = g_path_get_basename(path.c_str());
  gtk_file_chooser_set_current_folder(chooser, dir);
  // When opening, the file is preselected only if it exists; otherwise only its folder is used.
  if (save) gtk_file_chooser_set_current_name(chooser, base);
  else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) gtk_file_chooser_set_filename(chooser, path.c_str());
  g_free(dir);
  g_free(base);
}

// A name typed without an extension gets the first one of the file type selected, so the file shows
// up again under that type when it is opened.
std::string WithDefaultExtension(GtkFileChooser* chooser, const ChooserState& s, const std::string& path) {
  // Without filters there is no file type to take an extension from.
  if (s.filters.empty()) return path;
  gchar* base = g_path_get_basename(path.c_str());
  // The search starts at 1, so a leading dot does not count: ".env" and "notes" both get an
  // extension.
  bool hasExtension = std::string(base).find('.', 1) != std::string::npos;
  g_free(base);
  if (hasExtension) return path;
  size_t index = 0;
  // A selected filter that is none of ours leaves index 0, the first type. The position maps back
  // to options.filters because ShowChooser pushes filters in that order.
  GtkFileFilter* selected = gtk_file_chooser_get_filter(chooser);
  for (size_t i = 0; i < s.filters.size(); ++i)
    if (s.filters[i] == selected) index = i;
  // For extensions {"json","txt"}, "data" becomes "data.json". A type with only empty or "*"
  // extensions leaves the name as typed.
  for (const auto& extension : s.options.filters[index].extensions)
    if (!extension.empty() && extension != "*") return path + "." + extension;
  return path;
}

// The state is looked up on the chooser rather than captured, because OnChooserDestroy clears it;
// null means the chooser is already going away.
void OnReplaceResponse(GtkDialog* question, gint response, gpointer data) {
  auto* chooser = GTK_WIDGET(data);
  auto* s = static_cast<ChooserState*>(g_object_get_data(G_OBJECT(chooser), "lumetra-state"));
  const char* path = static_cast<const char*>(g_object_get_data(G_OBJECT(question), "lumetra-path"));
  if (response == GTK_RESPONSE_ACCEPT && s && path) {
    s->answer(std::vector<std::string>{path});
    // Destroying the chooser also fires OnChooserDestroy, whose answer is then ignored and which
    // frees the state.
    gtk_widget_destroy(chooser);  // takes the question with it
    return;
  }
  // Any other response closes only the question, and the user can pick another name.
  gtk_widget_destroy(GTK_WIDGET(question));  // back to the chooser
}

// GTK asked about the name as typed; the name with its extension added may exist as well.
void AskReplace(GtkWidget* chooser, const std::string& path) {
  gchar* base = g_path_get_basename(path.c_str());
  GtkWidget* question = gtk_message_dialog_new(GTK_WINDOW(chooser),
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                               "A file named “%s” already exists. Do you want to replace it?", base);
  g_free(base);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "Replacing it will overwrite its contents.");
  gtk_dialog_add_button(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(question), "_Replace", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  // The path is copied onto the question, since the string argument does not outlive this call.
  g_object_set_data_full(G_OBJECT(question), "lumetra-path", g_strdup(path.c_str()), g_free);
  // The handler gets the chooser, not the state, so it can notice when the state is gone.
  g_signal_connect(question, "response", G_CALLBACK(OnReplaceResponse), chooser);
  gtk_widget_show(question);
}

void OnChooserResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* s = static_cast<ChooserState*>(data);
  // Cancel, Escape and closing the window all answer with no paths.
  if (response != GTK_RESPONSE_ACCEPT) {
    s->answer(std::nullopt);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    return;
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* l = names; l; l = l->next) paths.emplace_back(static_cast<const char*>(l->data));
  g_slist_free_full(names, g_free);
  // This return leaves the dialog open and unanswered.
  if (paths.empty()) return;  // nothing local chosen yet: the chooser stays open
  if (s->save) {
    // GTK's own overwrite check only saw the name as typed, so a different name with the added
    // extension is checked here.
    std::string path = WithDefaultExtension(chooser, *s, paths.front());
    if (path != paths.front() && g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      AskReplace(GTK_WIDGET(dialog), path);
      return;
    }
    // A save always yields exactly one path.
    paths = {path};
  }
  s->answer(std::move(paths));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void OnChooserDestroy(GtkWidget* dialog, gpointer data) {
  auto* s = static_cast<ChooserState*>(data);
  // Cleared first, so a replace question still open finds no state to answer through.
  g_object_set_data(G_OBJECT(dialog), "lumetra-state", nullptr);
  // This call does nothing when the dialog already answered.
  s->answer(std::nullopt);  // closed with its window, say
  delete s;
}

// Takes ownership of `s`; OnChooserDestroy deletes it.
void ShowChooser(GtkWindow* parent, ChooserState* s) {
  const FileDialogOptions& o = s->options;
  GtkFileChooserAction action = s->save      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = !o.title.empty() ? o.title.c_str() : s->save ? "Save File" : o.directory ? "Open Folder" : "Open File";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  s->save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Several selections only when opening files or folders, never when saving.
  gtk_file_chooser_set_select_multiple(chooser, !s->save && o.multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, s->save);
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& extension : f.extensions) gtk_file_filter_add_pattern(filter, CaselessPattern(extension).c_str());
    // A filter with no extensions shows every file.
    if (f.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
    gtk_file_chooser_add_filter(chooser, filter);
    s->filters.push_back(filter);
  }
  // The first filter starts selected, which WithDefaultExtension relies on when none is chosen.
  if (!s->filters.empty()) gtk_file_chooser_set_filter(chooser, s->filters.front());
  ApplyDefaultPath(chooser, o.defaultPath, s->save);
  // Read back by OnReplaceResponse.
  g_object_set_data(G_OBJECT(dialog), "lumetra-state", s);
  g_signal_connect(dialog, "response", G_CALLBACK(OnChooserResponse), s);
  g_signal_connect(dialog, "destroy", G_CALLBACK(OnChooserDestroy), s);
  gtk_widget_show(dialog);
}

// --- message dialogs --------------------------------------------------------------------------------------

struct MessageState {
  DialogHost::AnswerDone done;
  bool answered = false;

  void answer(bool yes) {
    if (answered) return;
    answered = true;
    done(yes);
  }
};

// A warning or error kind sets the icon; otherwise OK-only is informational and any two-button set
// is a question.
void ShowMessage(GtkWindow* parent, const MessageOptions& o, DialogHost::AnswerDone done) {
  GtkMessageType type = o.kind == MessageKind::kWarning     ? GTK_MESSAGE_WARNING
                        : o.kind == MessageKind::kError     ? GTK_MESSAGE_ERROR
                        : o.buttons == MessageButtons::kOk ? GTK_MESSAGE_INFO
                                                            : GTK_MESSAGE_QUESTION;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", o.message.c_str());
  if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
  GtkDialog* d = GTK_DIALOG(dialog);
  switch (o.buttons) {
    case MessageButtons::kOk:
      gtk_dialog_add_button(d, Label(o.okLabel, "_OK").c_str(), GTK_RESPONSE_OK);
      break;
    case MessageButtons::kOkCancel:
      gtk_dialog_add_button(d, Label(o.cancelLabel, "_Cancel").c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(d, Label(o.okLabel, "_OK").c_str(), GTK_RESPONSE_OK);
      break;
    case MessageButtons::kYesNo:
      gtk_dialog_add_button(d, Label(o.cancelLabel, "_No").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(d, Label(o.okLabel, "_Yes").c_str(), GTK_RESPONSE_YES);
      break;
  }
  gtk_dialog_set_default_response(d, o.buttons == MessageButtons::kYesNo ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  // Owned by the dialog; the destroy handler frees it.
  auto* s = new MessageState{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     // Only OK or Yes counts as yes; closing the window gives false.
                     static_cast<MessageState*>(data)->answer(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }), s);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<MessageState*>(data);
                     // A destroy without a response answers false; after a response this call does
                     // nothing.
                     s->answer(false);
                     delete s;
                   }), s);
  gtk_widget_show(dialog);
}

class GtkDialogHost : public DialogHost {
 public:
  explicit GtkDialogHost(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void open(FileDialogOptions options, PathsDone done) override {
    // The queued task captures `this`, so the host must outlive every request still waiting on the
    // loop.
    Later([this, options = std::move(options), done = std::move(done)] {
      ShowChooser(parentWindow(), new ChooserState(options, false, done));
    });
  }

  void save(FileDialogOptions options, PathDone done) override {
    // Adapts the single-path callback: a cancel or an empty list gives nullopt, otherwise the
    // first path.
    PathsDone first = [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
      if (!paths || paths->empty()) return done(std::nullopt);
      done(paths->front());
    };
    Later([this, options = std::move(options), first = std::move(first)] {
      ShowChooser(parentWindow(), new ChooserState(options, true, first));
    });
  }

  void message(MessageOptions options, AnswerDone done) override {
    Later([this, options = std::move(options), done = std::move(done)] { ShowMessage(parentWindow(), options, done); });
  }

 private:
  // With no parent function the dialogs have no transient parent.
  GtkWindow* parentWindow() const { return parent_ ? parent_() : nullptr; }

  std::function<GtkWindow*()> parent_;
};

// --- the page's alert and confirm -------------------------------------------------------------------------

gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  // A WebDriver session answers the engine's own dialogs; it would never see ours.
  if (webkit_web_view_is_controlled_by_automation(view)) return FALSE;
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // Prompts and leave-page questions return FALSE so the engine handles them itself.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  MessageOptions o;
  o.message = webkit_script_dialog_get_message(dialog);
  const char* title = webkit_web_view_get_title(view);
  o.title = title ? title : "";
  o.buttons = confirm ? MessageButtons::kOkCancel : MessageButtons::kOk;
  // Held until the answer comes; the page's script waits, the event loop does not.
  webkit_script_dialog_ref(dialog);
  // The host's answer is queued again, so the script dialog is closed on the main loop outside the
  // handler that delivered it.
  static_cast<DialogHost*>(data)->message(std::move(o), [dialog, confirm](bool yes) {
    Later([dialog, confirm, yes] {
      // Only confirm carries a result; an alert is simply closed.
      if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, yes);
      webkit_script_dialog_close(dialog);
      // Drops the reference taken above, after the dialog is closed.
      webkit_script_dialog_unref(dialog);
    });
  });
  // TRUE tells the engine the dialog is handled and it shows none of its own.
  return TRUE;
}

}  // namespace

std::unique_ptr<DialogHost> MakeGtkDialogHost(std::function<GtkWindow*()> parent) {
#ifdef LUMETRA_ALLOW_AUTOMATION
  const char* answers = g_getenv("LUMETRA_TEST_DIALOG_ANSWERS");
  // A set, non-empty variable replaces every native dialog, and `parent` goes unused.
  if (answers && *answers) return MakeScriptedDialogHost(answers);
#endif
  return std::make_unique<GtkDialogHost>(std::move(parent));
}

void ConnectScriptDialogs(WebKitWebView* view, DialogHost* dialogs) {
  // With no host no handler is connected, and the engine keeps all its own dialogs.
  if (dialogs) g_signal_connect(view, "script-dialog", G_CALLBACK(&OnScriptDialog), dialogs);
}

}  // namespace lumetra::shell
