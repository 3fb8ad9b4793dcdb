// Fuzz target: a whole sound-archive member, checked as a sound file and decoded to WAV.
#include <cstddef>
#include <cstdint>
#include <span>

#include "content/sound_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> member(data, size);
  const auto head = member.first(std::min(size, lumo::content::kSoundHeaderExamined));
  const auto header = lumo::content::parse_sound_header(head, size);
  const auto wav = lumo::content::sound_to_wav(member);
  // The listing's check and the decoder's agree, and the WAV holds exactly the frames the listing reports.
  if (header.has_value() != wav.has_value()) __builtin_trap();
  if (header) {
    const auto frames = lumo::content::sound_frames(header->codec, header->channels, size - lumo::content::kSoundHeaderSize);
    if (wav->size() != lumo::content::kWavHeaderSize + frames * header->channels * 2) __builtin_trap();
    if (header->internal_path.size() > 3 * lumo::content::kInternalPathMax) __builtin_trap();
  }
  return 0;
}
