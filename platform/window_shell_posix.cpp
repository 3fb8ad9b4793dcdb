/*
 * Implements the window and its dialogs with GTK 3 and WebKitGTK, and hands them out as a table of
 * four functions. The toolkit is initialised first; run then builds the window, publishes it in
 * g_main_window and stays in the main loop until the window is destroyed. Dialog calls come from
 * other threads: each posts its work to the main loop and blocks until the user's response fulfils
 * a promise. Bringing the window forward is posted the same way but not waited for.
 */
#include "platform/window_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>

#include "platform/debug.hpp"

namespace lumo::platform {

namespace {

// Set by run before the main loop starts and cleared when the window is destroyed; null means
// there is no window. Atomic because other threads read it.
std::atomic<GtkWindow*> g_main_window{nullptr};

// Runs `fn` on the window's thread and waits until it has called `done`.
template <class T>
T on_window_thread(std::function<void(std::function<void(T)> done)> fn) {
  // Lives on the heap because a dialog's fn returns as soon as the dialog is shown, long before
  // the answer arrives. The done callback frees it, so done must be called exactly once.
  struct Job {
    std::function<void(std::function<void(T)>)> fn;
    std::promise<T> promise;
  };
  auto* job = new Job{std::move(fn), {}};
  // Taken before the job is posted, since the window's thread may already have deleted the job
  // when the next statement here runs.
  auto future = job->promise.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        j->fn([j](T value) {
          j->promise.set_value(std::move(value));
          delete j;
        });
        return G_SOURCE_REMOVE;
      },
      job);
  // Blocks the caller. On the window's own thread this would stop the loop that has to deliver the
  // response, and the wait would not end.
  return future.get();
}

// A case-insensitive glob for one extension, since GTK 3 patterns are case-sensitive.
std::string extension_glob(const std::string& ext) {
  // "iso" becomes "*.[iI][sS][oO]" and "7z" becomes "*.7[zZ]"; characters without case are copied
  // as they are.
  std::string glob = "*.";
  for (char c : ext) {
    char lo = static_cast<char>(g_ascii_tolower(c));
    char up = static_cast<char>(g_ascii_toupper(c));
    if (lo == up) {
      glob.push_back(c);
    } else {
      glob += std::string("[") + lo + up + "]";
    }
  }
  return glob;
}

using PathAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;

PathAnswer run_chooser(GtkFileChooserAction action, const std::vector<FileFilter>& filters,
                       const std::filesystem::path& start_folder = {}) {
  return on_window_thread<PathAnswer>([action, filters, start_folder](std::function<void(PathAnswer)> done) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(nullptr, g_main_window.load(), action, nullptr, nullptr);
    std::error_code ec;
    // The error_code overload makes a missing or unreadable folder count as false instead of
    // throwing, and the chooser then picks its own starting place.
    if (!start_folder.empty() && std::filesystem::is_directory(start_folder, ec)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder.c_str());
    }
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_glob(ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    // The response handler is a plain C callback without captures, so the continuation travels on
    // the dialog object. The handler deletes it after use.
    auto* cb = new std::function<void(PathAnswer)>(std::move(done));
    g_object_set_data(G_OBJECT(chooser), "lumo-done", cb);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer) {
                       auto* done_cb = static_cast<std::function<void(PathAnswer)>*>(
                           g_object_get_data(G_OBJECT(dialog), "lumo-done"));
                       // Starts as success without a path, which is what cancelling or closing the
                       // chooser returns; it is not an error.
                       PathAnswer answer = std::optional<std::filesystem::path>{};
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                           answer = std::optional<std::filesystem::path>(name);
                           g_free(name);
                         }
                       }
                       (*done_cb)(std::move(answer));
                       delete done_cb;
                       // Gives back the reference that gtk_file_chooser_native_new returned; no
                       // parent widget owns a native chooser.
                       g_object_unref(dialog);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

int run_message_box(GtkMessageType type, GtkButtonsType buttons, const std::string& text) {
  return on_window_thread<int>([type, buttons, text](std::function<void(int)> done) {
    // The text goes through "%s" so that a percent sign in it is not read as a format directive.
    GtkWidget* box = gtk_message_dialog_new(g_main_window.load(), GTK_DIALOG_MODAL, type, buttons, "%s",
                                            text.c_str());
    auto* cb = new std::function<void(int)>(std::move(done));
    g_object_set_data(G_OBJECT(box), "lumo-done", cb);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer) {
                       auto* done_cb = static_cast<std::function<void(int)>*>(
                           g_object_get_data(G_OBJECT(dialog), "lumo-done"));
                       (*done_cb)(response);
                       delete done_cb;
                       // A message dialog stays on screen after its response until it is
                       // destroyed.
                       gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     nullptr);
    gtk_widget_show(box);
  });
}

class WindowDialogs final : public DialogProvider {
 public:
  explicit WindowDialogs(std::filesystem::path disc_folder) : disc_folder_(std::move(disc_folder)) {}
  PathAnswer open_file(const std::vector<FileFilter>& filters) override {
    return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, filters, disc_folder_);
  }
  PathAnswer pick_folder() override { return run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {}); }
  std::expected<void, std::string> message(const std::string& text) override {
    run_message_box(GTK_MESSAGE_INFO, GTK_BUTTONS_OK, text);
    return {};
  }
  std::expected<bool, std::string> confirm(const std::string& text) override {
    // Only the OK button confirms; Cancel, Escape and closing the box give other responses and so
    // count as no.
    return run_message_box(GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, text) == GTK_RESPONSE_OK;
  }

 private:
  std::filesystem::path disc_folder_;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const gchar* uri = webkit_web_view_get_uri(view);
  std::string shown = uri ? uri : "";
  // The start address carries the ticket in its fragment; log only the address without it.
  if (auto q = shown.find_first_of("?#"); q != std::string::npos) shown.resize(q);
  debug_log("window: page loaded: " + shown);
  // A test's page script runs once, in the page as first loaded.
  auto* script = static_cast<std::string*>(data);
  // An empty script means either that none was given or that an earlier load has already run it.
  if (script->empty()) return;
  webkit_web_view_evaluate_javascript(view, script->c_str(), static_cast<gssize>(script->size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  // Emptying the string is what limits the script to the first finished load; reloads and later
  // pages reach this handler too.
  script->clear();
}

// The document title may arrive before or after the load finishes; report it when it does.
void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  const gchar* title = webkit_web_view_get_title(view);
  if (title != nullptr && *title != '\0') debug_log(std::string("window: title: ") + title);
}

std::expected<void, std::string> init_toolkit(int& argc, char**& argv) {
  // Unlike gtk_init, this returns false without a display instead of ending the process. It also
  // removes the arguments GTK handles itself, which is why argc and argv are references.
  if (!gtk_init_check(&argc, &argv)) {
    return std::unexpected(std::string("the desktop window system is not available"));
  }
  return {};
}

std::shared_ptr<DialogProvider> make_dialogs(const std::filesystem::path& disc_folder) {
  return std::make_shared<WindowDialogs>(disc_folder);
}

bool present() {
  if (g_main_window.load() == nullptr) return false;
  // Toolkit calls belong to the main thread; the window may be gone by the time it runs.
  g_idle_add(+[](gpointer) -> gboolean {
    if (GtkWindow* window = g_main_window.load()) {
      gtk_window_deiconify(window);
      gtk_window_present(window);
      debug_log("window: brought to the front for a second launcher");
    }
    return G_SOURCE_REMOVE;
  }, nullptr);
  // True means the request was queued, not that the window has already come forward.
  return true;
}

std::expected<void, std::string> run(const WindowOptions& options) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return std::unexpected(std::string("could not create the window"));
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.min_width;
  hints.min_height = options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

  // An ephemeral context keeps nothing on disk (no cache, HSTS or storage files under the user's
  // folders), so neither the start address nor anything the page held outlives the window.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  // The view holds its own reference to the context, so the one from creation is dropped here.
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, debug_enabled());
  // A local copy, because the load handler clears it and the options are const. The handler keeps
  // its address, so it must outlive the main loop below.
  std::string page_script = options.page_script;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &page_script);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Clears the shared pointer before asking the loop to quit, so later readers find null rather
  // than a destroyed window.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     g_main_window.store(nullptr);
                     gtk_main_quit();
                   }),
                   nullptr);
  g_main_window.store(GTK_WINDOW(window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url.c_str());
  gtk_widget_show_all(window);
  debug_log("window: shown");
  // Returns only after the destroy handler has called gtk_main_quit; until then this thread also
  // runs the work posted by dialogs and by present.
  gtk_main();
  return {};
}

}  // namespace

}  // namespace lumo::platform

// The module's one entry; the launcher finds it by name after loading the module.
extern "C" __attribute__((visibility("default"))) const lumo::platform::WindowToolkit* lumo_window_toolkit() {
  // Static, so the returned pointer stays valid after the call. The initialisers are positional
  // and must follow the field order of WindowToolkit: init, dialogs, run, present.
  static const lumo::platform::WindowToolkit toolkit{&lumo::platform::init_toolkit, &lumo::platform::make_dialogs,
                                                     &lumo::platform::run, &lumo::platform::present};
  return &toolkit;
}
