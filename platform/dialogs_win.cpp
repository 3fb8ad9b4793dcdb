/*
 * Turns each dialog request into a blocking call to Windows and maps the outcome to an answer, a
 * cancellation or an error text. The public methods wrap their work in a lambda for
 * on_dialog_thread. Both path pickers go through run_open_dialog and differ only in option flags
 * and filters, while message and confirm share message_box. The lambdas capture by reference,
 * which holds because the caller waits in join until the thread has finished.
 */
#include "platform/dialogs_win.hpp"

#include <windows.h>
#include <shobjidl.h>

#include <thread>

#include "platform/text.hpp"
#include "platform/text_win.hpp"

namespace lumo::platform {

namespace {

using PathAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;

// Runs `work` on a fresh thread in a single-threaded COM apartment and waits for its answer.
template <class F>
auto on_dialog_thread(F work) -> decltype(work()) {
  // The empty error is only a placeholder for the thread to assign over: a failed COM start and a
  // finished `work` both replace it before join returns.
  decltype(work()) answer = std::unexpected(std::string());
  std::thread([&] {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(init)) {
      answer = std::unexpected(windows_error_text(static_cast<unsigned long>(init)));
      return;
    }
    // COM objects held inside `work` are released as it returns, so the apartment is closed only
    // after the last of them is gone.
    answer = work();
    ::CoUninitialize();
  }).join();
  return answer;
}

// Owns one COM reference and releases it at scope exit, so the early error returns below need no
// cleanup of their own.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  // Overwrites p without releasing it, so pass this only while p is still null.
  T** out() { return &p; }
  T* operator->() const { return p; }
};

std::string hresult_text(HRESULT hr) { return windows_error_text(static_cast<unsigned long>(hr)); }

PathAnswer run_open_dialog(FILEOPENDIALOGOPTIONS extra, const std::vector<FileFilter>& filters) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dialog.out()));
  if (FAILED(hr)) return std::unexpected(hresult_text(hr));
  FILEOPENDIALOGOPTIONS options = 0;
  if (hr = dialog->GetOptions(&options); FAILED(hr)) return std::unexpected(hresult_text(hr));
  // Adds to the dialog's own defaults instead of replacing them. FOS_FORCEFILESYSTEM limits the
  // choice to items with a file system path, which SIGDN_FILESYSPATH relies on further down.
  if (hr = dialog->SetOptions(options | extra | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST); FAILED(hr)) {
    return std::unexpected(hresult_text(hr));
  }
  // The specs point into these strings, which live until the dialog is gone.
  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  for (const auto& f : filters) {
    names.push_back(wide_from_utf8(f.name));
    patterns.push_back(filter_patterns(f));
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  // Runs only once both string vectors are complete: a later push_back could move the strings and
  // leave these pointers dangling.
  for (std::size_t i = 0; i < filters.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  if (!specs.empty()) {
    if (hr = dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data()); FAILED(hr)) {
      return std::unexpected(hresult_text(hr));
    }
  }
  hr = dialog->Show(nullptr);
  // Cancelling arrives as a failure code, so it has to be picked out before the general FAILED
  // test or it would be reported as an error.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::filesystem::path>{};
  if (FAILED(hr)) return std::unexpected(hresult_text(hr));
  ComPtr<IShellItem> item;
  if (hr = dialog->GetResult(item.out()); FAILED(hr)) return std::unexpected(hresult_text(hr));
  wchar_t* path = nullptr;
  if (hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path); FAILED(hr)) return std::unexpected(hresult_text(hr));
  // Copies the text out of the buffer the shell allocated, which is the caller's to free.
  std::filesystem::path chosen(path);
  ::CoTaskMemFree(path);
  return std::optional<std::filesystem::path>(std::move(chosen));
}

// MessageBoxW with the flags every box here shares; 0 is its failure.
std::expected<int, std::string> message_box(const std::string& caption, const std::string& text, UINT kind) {
  const std::wstring wide_text = wide_from_utf8(text);
  const std::wstring wide_caption = wide_from_utf8(caption);
  const int answer = ::MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(),
                                   kind | MB_TOPMOST | MB_SETFOREGROUND);
  if (answer == 0) return std::unexpected(windows_error_text(::GetLastError()));
  return answer;
}

}  // namespace

// A separator is added only when `out` already has text, so none leads or trails; a filter without
// extensions gives an empty string.
std::wstring filter_patterns(const FileFilter& filter) {
  std::wstring out;
  for (const auto& ext : filter.extensions) {
    if (!out.empty()) out += L';';
    out += L"*." + wide_from_utf8(ext);
  }
  return out;
}

PathAnswer WindowsDialogs::open_file(const std::vector<FileFilter>& filters) {
  return on_dialog_thread([&] { return run_open_dialog(FOS_FILEMUSTEXIST, filters); });
}

PathAnswer WindowsDialogs::pick_folder() {
  return on_dialog_thread([&] { return run_open_dialog(FOS_PICKFOLDERS, {}); });
}

std::expected<void, std::string> WindowsDialogs::message(const std::string& text) {
  return on_dialog_thread([&]() -> std::expected<void, std::string> {
    auto shown = message_box(caption_, text, MB_OK);
    if (!shown) return std::unexpected(shown.error());
    return {};
  });
}

std::expected<bool, std::string> WindowsDialogs::confirm(const std::string& text) {
  return on_dialog_thread([&]() -> std::expected<bool, std::string> {
    auto answer = message_box(caption_, text, MB_YESNO | MB_ICONQUESTION);
    if (!answer) return std::unexpected(answer.error());
    // MB_YESNO answers with IDYES or IDNO, so No becomes false and only a failed box becomes an
    // error.
    return *answer == IDYES;
  });
}

}  // namespace lumo::platform
