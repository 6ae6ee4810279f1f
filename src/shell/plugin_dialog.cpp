// Native dialogs for the page: a message box answering "Ok" or "Cancel", and the open and save file dialogs
// answering a path or null. They run modal to the window "main" without blocking the main loop. In automation
// mode, where native dialogs cannot be driven, each dialog takes the next scripted answer instead.
#include <cctype>
#include <filesystem>
#include <memory>

#include "core/json_read.hpp"
#include "shell/plugins.hpp"
#include "util/sys_error.hpp"

namespace korvalin::shell {
namespace {

// GTK's glob patterns are case-sensitive: "png" becomes "*.[pP][nN][gG]".
std::string any_case_pattern(const std::string& extension) {
  std::string p = "*.";
  // The bytes are read as unsigned because std::isalpha is undefined for the negative values a
  // plain char can hold.
  for (unsigned char c : extension) {
    if (std::isalpha(c) != 0) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A glob character is put in brackets so that it matches only itself: "a*" becomes
      // "*.[aA][*]".
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

// Adds one GTK filter for each entry, in the order given. An absent or null list adds none. A list
// or an entry of the wrong type is an error, while a name or extension of the wrong type is passed
// over. On an error the earlier filters are already attached, so the caller has to drop the
// chooser.
Status add_filters(GtkFileChooser* chooser, const Json& options) {
  const auto it = options.find("filters");
  if (it == options.end() || it->is_null()) return ok_status();
  if (!it->is_array()) return err(json_read::invalid_type(*it, "a sequence"));
  for (const auto& f : *it) {
    if (!f.is_object()) return err(json_read::invalid_type(f, "a map"));
    GtkFileFilter* filter = gtk_file_filter_new();
    if (auto name = f.find("name"); name != f.end() && name->is_string())
      gtk_file_filter_set_name(filter, name->get<std::string>().c_str());
    if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
      for (const auto& e : *exts)
        if (e.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(e.get<std::string>()).c_str());
    }
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  return ok_status();
}

// A value of another type counts as absent here and does not refuse the call.
std::optional<std::string> text_option(const Json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Answers the call with the oldest scripted answer and removes it. When this returns true the
// responder has been used and the caller must stop; when it returns false, which includes
// automation mode with no answers left, the native dialog goes ahead.
bool take_scripted_answer(Shell& shell, Responder& responder) {
  if (!shell.automation || shell.dialog_answers.empty()) return false;
  Json answer = std::move(shell.dialog_answers.front());
  shell.dialog_answers.pop_front();
  // The stored answer is a Json and the reply takes an OutJson, so the value crosses over as text.
  responder.reply(OutJson::parse(answer.dump()));
  return true;
}

// The arguments are all read before a scripted answer is taken, so a call with bad arguments is
// refused in automation mode too and uses up no answer.
void message_dialog(Shell& shell, const PluginArgs& args, Responder responder) {
  auto message = args.text("message");
  if (!message) return responder.reject(message.error());
  auto title = args.optional_text("title");
  if (!title) return responder.reject(title.error());
  auto kind = args.optional_text("kind");
  if (!kind) return responder.reject(kind.error());
  auto buttons = args.optional_text("buttons");
  if (!buttons) return responder.reject(buttons.error());
  if (take_scripted_answer(shell, responder)) return;

  const std::string k = kind->value_or("info");
  // A kind other than "warning" or "error" shows as information.
  const GtkMessageType type = k == "warning" ? GTK_MESSAGE_WARNING
                              : k == "error" ? GTK_MESSAGE_ERROR
                                             : GTK_MESSAGE_INFO;
  // Only the exact text "OkCancel" adds the second button; any other value leaves OK alone.
  const bool ok_cancel = buttons->value_or("Ok") == "OkCancel";
  // The message is passed as an argument to "%s", so a percent sign in it is shown and not read as
  // a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      shell.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message->c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title->value_or(std::string(shell.context.identity.product_name)).c_str());
  // This function returns before the user answers, so the responder lives on the heap until the
  // handler takes it back. The handler destroys the dialog, so it answers once. The plus sign
  // turns the lambda into the plain function pointer that G_CALLBACK can cast.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Responder> r(static_cast<Responder*>(data));
                     // Closing the box counts as "Cancel".
                     r->reply(OutJson(response == GTK_RESPONSE_OK ? "Ok" : "Cancel"));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   new Responder(std::move(responder)));
  gtk_widget_show(dialog);
}

// Serves both "open" and "save". The options and the default path are checked before a scripted
// answer is taken; the filters are checked only after that, since they need the chooser.
void file_dialog(Shell& shell, const PluginArgs& args, Responder responder, bool save) {
  auto options = args.object("options");
  if (!options) return responder.reject(options.error());
  const auto default_path = text_option(*options, "defaultPath");
  if (default_path)
    if (const int e = c_string_errno(*default_path)) return responder.reject(os_error_text(e));
  if (take_scripted_answer(shell, responder)) return;

  const auto dir_option = options->find("directory");
  // Folder selection needs a JSON true, and a save dialog ignores the option.
  const bool directory = !save && dir_option != options->end() && dir_option->is_boolean() && dir_option->get<bool>();
  const auto title = text_option(*options, "title");
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  // A native chooser is a plain object and not a widget: no parent owns it, and the reference made
  // here must be dropped by hand, on a filter error below or in the response handler.
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title ? title->c_str() : nullptr, shell.window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto st = add_filters(chooser, *options); !st) {
    g_object_unref(native);
    // The responder has not been moved yet at this point, so it can still refuse the call.
    return responder.reject(invalid_args("options", save ? "plugin:dialog|save" : "plugin:dialog|open", st.error()));
  }
  if (default_path && !default_path->empty()) {
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const std::string path = dialog_start_path(*default_path, downloads != nullptr ? downloads : "", g_get_home_dir());
    GFile* f = g_file_new_for_path(path.c_str());
    // An existing folder is opened itself. Anything else is taken as a file: its parent is opened
    // and, for a save, its last part is proposed as the name. For "/home/u/new.txt" that gives the
    // folder "/home/u" and the name "new.txt"; an open dialog gets the folder only.
    if (g_file_query_file_type(f, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
      gtk_file_chooser_set_current_folder_file(chooser, f, nullptr);
    } else {
      if (GFile* parent = g_file_get_parent(f)) {
        gtk_file_chooser_set_current_folder_file(chooser, parent, nullptr);
        g_object_unref(parent);
      }
      if (save) {
        char* name = g_file_get_basename(f);
        gtk_file_chooser_set_current_name(chooser, name);
        g_free(name);
      }
    }
    g_object_unref(f);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // The responder travels on the heap as in the message box. Any response but ACCEPT answers null,
  // and so does a choice that has no local file name.
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Responder> r(static_cast<Responder*>(data));
                     OutJson answer(nullptr);
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         answer = std::string(file);
                         g_free(file);
                       }
                     }
                     r->reply(answer);
                     // Drops the reference held since creation, which must come after the file
                     // name has been read from the chooser.
                     g_object_unref(d);
                   }),
                   new Responder(std::move(responder)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

std::string dialog_start_path(const std::string& default_path, const std::string& download_dir,
                              const std::string& home_dir) {
  // One slash anywhere is enough, so a relative "a/b.txt" also comes back unchanged.
  if (default_path.find('/') != std::string::npos) return default_path;
  std::error_code ec;
  // With the error code overload a missing download folder gives false instead of an exception,
  // and the home folder is used.
  const bool downloads = !download_dir.empty() && std::filesystem::is_directory(download_dir, ec);
  return (std::filesystem::path(downloads ? download_dir : home_dir) / default_path).string();
}

void dialog_plugin(Shell& shell, std::string_view command, const PluginArgs& args, Responder responder) {
  if (command == "message") return message_dialog(shell, args, std::move(responder));
  if (command == "open") return file_dialog(shell, args, std::move(responder), false);
  if (command == "save") return file_dialog(shell, args, std::move(responder), true);
  responder.reject(plugin_not_found("dialog|" + std::string(command)));
}

}  // namespace korvalin::shell
