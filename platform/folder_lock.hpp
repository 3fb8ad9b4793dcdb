#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {

// An exclusive hold on one lock file for as long as the object lives. The system drops it when the
// process ends however it ends, so a killed holder never blocks the next one. The file also carries
// a short note from the holder (how to reach it), which others may read while it is held; it is
// created readable by its owner only.
class FolderLock {
 public:
  // The hold; empty when another process holds the file. The error is the system's text.
  static std::expected<std::optional<FolderLock>, std::string> try_take(const std::filesystem::path& file);
  // What the holder wrote with `publish`; empty when it wrote nothing (or nobody holds the file).
  static std::expected<std::string, std::string> read_note(const std::filesystem::path& file);

  FolderLock(FolderLock&&) noexcept;
  FolderLock& operator=(FolderLock&&) noexcept;
  ~FolderLock();

  // Replaces the note whole.
  std::expected<void, std::string> publish(std::string_view note);

  struct Held;

 private:
  explicit FolderLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace lumo::platform
