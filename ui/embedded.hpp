#pragma once
#include <span>
#include <string_view>

namespace lumo::ui {

struct EmbeddedFile {
  std::string_view path;  // relative to ui/, e.g. "index.html"
  std::string_view content_type;
  std::span<const unsigned char> data;
};

// The page files compiled into the launcher.
std::span<const EmbeddedFile> embedded_files();

}  // namespace lumo::ui
