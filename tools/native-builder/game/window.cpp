/*
 * Runs the interactive window until it is closed. Each pass of the loop drains SDL events, polls
 * the live files when their interval is up, turns the held inputs into a PanelView, then draws and
 * presents it. Events change the pad list, and a pad's position in that list decides which player
 * it drives in the view. F1 only sets a flag, because the thumbnail has to be read after drawing
 * and before presenting.
 */
#include "window.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "live_files.hpp"
#include "out.hpp"
#include "panel.hpp"
#include "save_state.hpp"

namespace standin {

namespace {

// Owns the open controller handles. Index 0 is player 1, so a pad's player number is its position
// and is stored nowhere else.
struct Pads {
  std::vector<SDL_GameController*> open;  // players in the order their pads were connected

  // Takes a device index, as the added event carries it, whereas remove() takes an instance id.
  // SDL also sends added events for pads already plugged in at startup, so they need no separate
  // scan.
  void add(int device) {
    if (SDL_GameController* pad = SDL_GameControllerOpen(device)) {
      open.push_back(pad);
      say("pad connected for player " + std::to_string(open.size()) + ": " + nonnull(SDL_GameControllerName(pad)));
    }
  }
  void remove(SDL_JoystickID id) {
    for (auto it = open.begin(); it != open.end(); ++it) {
      if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(*it)) != id) continue;
      say("pad of player " + std::to_string(it - open.begin() + 1) + " disconnected");
      SDL_GameControllerClose(*it);
      // Later pads move up: with three pads, losing the first makes the old player 2 player 1. The
      // erase invalidates the iterator, hence the immediate return.
      open.erase(it);
      return;
    }
  }
  SDL_GameController* player(std::size_t p) const { return p < open.size() ? open[p] : nullptr; }
  ~Pads() {
    for (auto* pad : open) SDL_GameControllerClose(pad);
  }
  static std::string nonnull(const char* s) { return s ? s : "unnamed pad"; }
};

// Appends to held_names without clearing it, so the caller passes an empty string for each frame.
PanelView view_of(const LiveState& live, const Pads& pads, std::string& held_names) {
  static const InputMap kDefault = default_input_map();
  PanelView view;
  const Uint8* keys = SDL_GetKeyboardState(nullptr);
  const Uint32 mouse = SDL_GetMouseState(nullptr, nullptr);
  for (std::size_t p = 0; p < kPlayers; ++p) {
    // Player 1 prefers its own map, then the map of pad slot 0, then the default.
    const InputMap* map = p == 0 && live.player1 ? &*live.player1 : live.pads[p] ? &*live.pads[p] : nullptr;
    view.pad_connected[p] = pads.player(p) != nullptr;
    // A later player with neither map nor pad stays empty in the view; player 1 is always filled
    // in.
    if (!map && p != 0 && !view.pad_connected[p]) continue;
    // Keyboard and mouse drive player 1 only.
    const HeldSources from{p == 0 ? keys : nullptr, p == 0 ? mouse : 0, pads.player(p)};
    view.players[p] = held_inputs(map ? *map : kDefault, from);
    for (std::size_t i = 0; i < kWiiInputCount; ++i)
      if ((*view.players[p])[i]) held_names += " p" + std::to_string(p + 1) + "." + kWiiInputs[i].key;
  }
  view.status = "WAIT " + live.render_wait + "   PROMPTS " + (live.prompt_mode.empty() ? "-" : live.prompt_mode) +
                "   PADS " + std::to_string(pads.open.size());
  return view;
}

// Returns a surface the caller must free, or null with the reason left in SDL_GetError().
SDL_Surface* read_frame(SDL_Renderer* renderer) {
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0) return nullptr;
  SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (frame && SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, frame->pixels, frame->pitch) != 0) {
    SDL_FreeSurface(frame);
    return nullptr;
  }
  return frame;
}

}  // namespace

int run_window(const Handover& h) {
  echo(h);
  load_requested_state();
  // Has to be set before SDL_Init to take effect; it keeps pad input coming while the window lacks
  // focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    complain(std::string("cannot open a window: ") + SDL_GetError());
    return 1;
  }
  bool borderless = h.borderless;
  SDL_Window* window = SDL_CreateWindow("PogoNative (stand-in)", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        h.window_width, h.window_height,
                                        SDL_WINDOW_RESIZABLE | (borderless ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
  SDL_Renderer* renderer =
      window ? SDL_CreateRenderer(window, -1, h.vsync ? SDL_RENDERER_PRESENTVSYNC : 0) : nullptr;
  // Falls back to software rendering, without vsync; the frame limit in the loop still sets the
  // pace.
  if (window && !renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) {
    complain(std::string("cannot open a window: ") + SDL_GetError());
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return 1;
  }
  say("window " + std::to_string(h.window_width) + "x" + std::to_string(h.window_height) +
      (borderless ? " borderless" : " windowed"));
  std::string legend = "legend: boxes per player, lit while held:";
  for (const auto& input : kWiiInputs) legend += std::string(" ") + input.label + "=" + input.key;
  say(legend);

  LiveFiles live;
  live.poll();
  {
    // This inner scope closes the pads before SDL_Quit runs below.
    Pads pads;
    // Counter ticks per frame: a frequency of 1,000,000,000 and a limit of 50 give 20,000,000.
    const Uint64 frame_ticks = Uint64(double(SDL_GetPerformanceFrequency()) / h.fps_limit);
    Uint64 next_frame = SDL_GetPerformanceCounter();
    Uint64 next_poll = SDL_GetTicks64() + kPollMs;
    bool running = true;
    bool save_pending = false;
    while (running) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) running = false;
        else if (e.type == SDL_CONTROLLERDEVICEADDED) pads.add(e.cdevice.which);
        else if (e.type == SDL_CONTROLLERDEVICEREMOVED) pads.remove(e.cdevice.which);
        else if (e.type == SDL_KEYDOWN && !e.key.repeat) {
          switch (e.key.keysym.sym) {
            case SDLK_F1: save_pending = true; break;
            case SDLK_F3: say("F3: the stand-in has no performance overlay"); break;
            case SDLK_F4: say("F4: the stand-in has no performance data to export"); break;
            case SDLK_F11:
              borderless = !borderless;
              SDL_SetWindowFullscreen(window, borderless ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
              say(borderless ? "display borderless" : "display windowed");
              break;
            default: break;
          }
        }
      }
      if (SDL_GetTicks64() >= next_poll) {
        live.poll();
        next_poll = SDL_GetTicks64() + kPollMs;
      }
      std::string held;
      const PanelView view = view_of(live.state(), pads, held);
      int w = 0, hgt = 0;
      SDL_GetRendererOutputSize(renderer, &w, &hgt);
      draw_panel(renderer, w, hgt, view);
      if (save_pending) {
        // Read before presenting: the back buffer is undefined afterwards.
        save_pending = false;
        SDL_Surface* frame = read_frame(renderer);
        if (!frame) complain(std::string("thumbnail not taken: ") + SDL_GetError());
        // A missing thumbnail doesn't stop the save: the null frame is passed on, and
        // SDL_FreeSurface accepts null.
        report(save_state(frame, "stand-in window save", "held=" + held + "\n"));
        SDL_FreeSurface(frame);
      }
      SDL_RenderPresent(renderer);
      // Paced by the frame limit even without vsync, so an idle stand-in leaves the CPU alone.
      next_frame += frame_ticks;
      // With 5,000,000 ticks left at 1,000,000,000 per second, this sleeps 5 ms. A late frame
      // restarts the schedule from now, so a stall isn't followed by a burst of catch-up frames.
      const Uint64 now = SDL_GetPerformanceCounter();
      if (next_frame > now)
        SDL_Delay(Uint32((next_frame - now) * 1000 / SDL_GetPerformanceFrequency()));
      else
        next_frame = now;
    }
  }
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  say("window closed");
  return 0;
}

}  // namespace standin
