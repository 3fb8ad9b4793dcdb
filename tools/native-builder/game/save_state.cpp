/*
 * Writes a save state as up to three files that share one id, and checks a state the game was
 * asked to start from. save_state() picks a free id, then writes the thumbnail, the metadata and
 * the state file in that order. Its result goes to report(), which prints either the line the
 * launcher waits for or the error. draw_offscreen() supplies a picture when there is no window to
 * copy from. A failed thumbnail is only reported, while a failed metadata or state file fails the
 * save.
 */
#include "save_state.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "handover.hpp"
#include "out.hpp"

namespace standin {

namespace fs = std::filesystem;

namespace {

// Thumbnails fit this box; a 24-bit BMP of it is about 230 KB, far below the launcher's 2 MB cap.
constexpr int kThumbMaxWidth = 320;
constexpr int kThumbMaxHeight = 240;
constexpr long kLauncherThumbCap = 2097151;
// The sum is a 54 byte header plus rows padded to four bytes: 960 * 240 + 54 = 230454. A larger
// box that breaks the cap stops the build.
static_assert(54 + long((kThumbMaxWidth * 3 + 3) & ~3) * kThumbMaxHeight <= kLauncherThumbCap);
// Two saves in the same millisecond get a suffix; this many is far beyond a key's repeat rate.
constexpr int kMaxIdSuffix = 100;
// Our own states are a few hundred bytes; one far larger was not written by a game.
constexpr std::size_t kMaxStateBytes = 1 << 20;
// Written at the start of each state and compared when one is loaded, so changing it makes states
// saved earlier count as foreign.
constexpr const char* kStateMagic = "LUMO-STAND-IN-STATE 1";

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out.push_back('\\');
      out.push_back(char(ch));
    } else if (ch < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", ch);
      out += esc;
    } else {
      out.push_back(char(ch));
    }
  }
  return out + "\"";
}

// Scales the frame into the thumbnail box, keeping its proportions.
SDL_Surface* thumbnail_of(SDL_Surface* picture) {
  // Capped at 1 below, so a small picture is not enlarged. A frame of 1280 by 720 gives the
  // smaller of 0.25 and 0.33, hence 320 by 180.
  const double fit = std::min(double(kThumbMaxWidth) / picture->w, double(kThumbMaxHeight) / picture->h);
  const int w = std::max(1, int(picture->w * std::min(fit, 1.0)));
  const int h = std::max(1, int(picture->h * std::min(fit, 1.0)));
  SDL_Surface* same = SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_Surface* scaled = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Surface* result = nullptr;
  if (same && scaled) {
    // Without this the blit would blend by the frame's alpha with the empty target instead of
    // copying the colours.
    SDL_SetSurfaceBlendMode(same, SDL_BLENDMODE_NONE);
    if (SDL_BlitScaled(same, nullptr, scaled, nullptr) == 0)
      result = SDL_ConvertSurfaceFormat(scaled, SDL_PIXELFORMAT_RGB24, 0);  // a plain 24-bit BMP
  }
  // SDL accepts null here, so one cleanup serves every failure above. The result belongs to the
  // caller and the picture passed in is left alone.
  SDL_FreeSurface(same);
  SDL_FreeSurface(scaled);
  return result;
}

std::string write_text(const fs::path& path, const std::string& text) {
  return write_file_atomically(path.string(), text.data(), text.size());
}

}  // namespace

// The picture may be null, which skips the thumbnail, and it stays the caller's to free. The id
// can be set even when the save failed, so test the error first.
SavedState save_state(SDL_Surface* picture, const std::string& note, const std::string& body) {
  SavedState saved;
  const std::string dir_text = env_or_empty("KSTR_STATE_DIR");
  if (dir_text.empty()) {
    saved.error = "KSTR_STATE_DIR is not set";
    return saved;
  }
  const fs::path dir(dir_text);
  std::error_code ec;
  fs::create_directories(dir, ec);
  const auto saved_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string base = "state-" + std::to_string(saved_ms);
  // The tries run from "state-5" to "state-5-2" and on to "state-5-100" for a time of 5. Only the
  // .kstate file marks an id as taken, so files left by a save that failed before it do not block
  // the id.
  for (int n = 1; n <= kMaxIdSuffix && saved.id.empty(); ++n) {
    const std::string id = n == 1 ? base : base + "-" + std::to_string(n);
    if (!fs::exists(dir / (id + ".kstate"), ec)) saved.id = id;
  }
  if (saved.id.empty()) {
    saved.error = "too many states saved in the same millisecond";
    return saved;
  }

  // The thumbnail and metadata go first: the .kstate file makes the state exist for the launcher.
  if (picture) {
    SDL_Surface* thumb = thumbnail_of(picture);
    const fs::path bmp = dir / (saved.id + ".bmp");
    // The picture is written under a hidden temporary name in the same folder and renamed when
    // complete, so a half-written one does not appear under its final name.
    const fs::path temp = dir / ("." + saved.id + ".bmp.tmp");
    if (!thumb || SDL_SaveBMP(thumb, temp.string().c_str()) != 0) {
      complain(std::string("thumbnail not written: ") + SDL_GetError());
      fs::remove(temp, ec);
    } else {
      fs::rename(temp, bmp, ec);
      if (ec) complain("thumbnail not written: " + ec.message());
    }
    SDL_FreeSurface(thumb);
  }
  const std::string meta = "{\n  \"format\": 1,\n  \"saved_ms\": " + std::to_string(saved_ms) +
                           ",\n  \"dol_sha256\": " + json_string(env_or_empty("KSTR_DOL_SHA256")) +
                           ",\n  \"note\": " + json_string(note) + "\n}\n";
  if (std::string error = write_text(dir / (saved.id + ".json"), meta); !error.empty()) {
    saved.error = error;
    return saved;
  }
  const std::string state = std::string(kStateMagic) + "\nsaved_ms=" + std::to_string(saved_ms) + "\n" + body;
  saved.error = write_text(dir / (saved.id + ".kstate"), state);
  return saved;
}

void report(const SavedState& saved) {
  if (!saved.error.empty()) {
    complain("could not save a state: " + saved.error);
    return;
  }
  // Exactly the line the launcher watches for; it is not ours to prefix.
  std::printf("[SaveState] saved %s\n", saved.id.c_str());
  std::fflush(stdout);
}

// Draws at half the layout size, 320 by 180, which fits the thumbnail box without scaling. The
// software renderer works straight on the surface and needs no window. The caller frees the
// surface; null means SDL could not create it or the renderer.
SDL_Surface* draw_offscreen(const PanelView& view) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, kPanelWidth / 2, kPanelHeight / 2, 32,
                                                        SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return nullptr;
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  if (!renderer) {
    SDL_FreeSurface(surface);
    return nullptr;
  }
  draw_panel(renderer, surface->w, surface->h, view);
  // SDL may hold drawing calls back in a queue; this puts them into the surface before its pixels
  // are used.
  SDL_RenderFlush(renderer);
  SDL_DestroyRenderer(renderer);
  return surface;
}

// Reads the file to confirm that it can be loaded and to check how it starts; its contents change
// nothing here. A failure is only printed, and startup goes on.
void load_requested_state() {
  const std::string path = env_or_empty("KSTR_LOAD_STATE");
  if (path.empty()) return;
  const FileText file = read_small_file(path, kMaxStateBytes);
  if (!file.error.empty()) {
    complain("cannot load state " + path + ": it " + file.error);
    return;
  }
  say("loaded state " + fs::path(path).stem().string() + " from " + path);
  if (file.bytes.rfind(kStateMagic, 0) != 0)
    complain("state " + path + " was not written by the stand-in; starting from it anyway");
}

}  // namespace standin
