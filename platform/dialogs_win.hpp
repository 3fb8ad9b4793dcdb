#pragma once
// Windows only: the system's own dialogs (the common item dialog and message boxes).
#include <string>

#include "platform/dialogs.hpp"

namespace lumo::platform {

// The window is another process (Edge), so the dialogs have no owner window; they come up on top
// and take the foreground instead. Each call runs on a thread of its own with COM initialised for
// it, so the calling thread's COM state does not matter.
class WindowsDialogs final : public DialogProvider {
 public:
  // `caption` titles the message boxes.
  explicit WindowsDialogs(std::string caption) : caption_(std::move(caption)) {}

  std::expected<std::optional<std::filesystem::path>, std::string> open_file(
      const std::vector<FileFilter>& filters) override;
  std::expected<std::optional<std::filesystem::path>, std::string> pick_folder() override;
  std::expected<void, std::string> message(const std::string& text) override;
  std::expected<bool, std::string> confirm(const std::string& text) override;

 private:
  std::string caption_;
};

// "*.iso;*.wbfs": the dialog's pattern list for a filter's extensions.
std::wstring filter_patterns(const FileFilter& filter);

}  // namespace lumo::platform
