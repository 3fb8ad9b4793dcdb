#include "core/settings_store.hpp"

#include "core/data_folder.hpp"
#include "platform/files.hpp"

namespace lumo::core {

std::expected<void, std::string> SettingsStore::update(const Change& change, const UpdateRule& rule) {
  auto current = record_.lock();
  Settings next = *current;
  if (auto changed = change(next); !changed) return changed;
  const bool pacing_in_force = current->frame_pacing;
  if (rule.memory_first) *current = next;

  auto text = serialize_settings(next);
  if (!text) return std::unexpected(text.error());
  if (rule.live_files) {
    if (auto r = live_->render_wait(next.frame_pacing); !r) return r;
  }
  if (auto w = platform::write_file_atomic(settings_file(), *text); !w) {
    // Put the live file back in step with the settings that stay in force.
    if (rule.live_files) (void)live_->render_wait(pacing_in_force);
    return w;
  }
  // From here a failure leaves settings.json new and the record in force in memory.
  if (rule.live_files) {
    if (auto r = live_->prompt_mode(next); !r) return r;
  }
  *current = std::move(next);
  if (rule.then) return rule.then(*current);
  return {};
}

}  // namespace lumo::core
