// The display in an SDL2 window: 640x480 logical pixels scaled by the largest whole factor
// that fits the desktop, the system cursor hidden over it (the pointer is drawn into the
// picture), keys translated to character codes and 0 + PC scan code.
#include "platform/display.h"

#ifdef HAVE_SDL2
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <deque>

namespace {

// The SDL library is loaded when a window is first opened, not at start-up: a
// command-line run then starts without mapping SDL and the dozens of display and sound
// libraries it pulls in, which would cost more than converting a small image.
#define SDL_FUNCTIONS(X) \
  X(SDL_CreateRenderer) \
  X(SDL_CreateTexture) \
  X(SDL_CreateWindow) \
  X(SDL_DestroyRenderer) \
  X(SDL_DestroyTexture) \
  X(SDL_DestroyWindow) \
  X(SDL_GetCurrentVideoDriver) \
  X(SDL_GetDisplayUsableBounds) \
  X(SDL_InitSubSystem) \
  X(SDL_LogSetOutputFunction) \
  X(SDL_PollEvent) \
  X(SDL_QuitSubSystem) \
  X(SDL_Quit) \
  X(SDL_RenderClear) \
  X(SDL_RenderCopy) \
  X(SDL_RenderPresent) \
  X(SDL_SetHint) \
  X(SDL_ShowCursor) \
  X(SDL_StartTextInput) \
  X(SDL_UpdateTexture) \
  X(SDL_WaitEventTimeout)

struct SdlLibrary {
#define SDL_DECLARE(name) decltype(&::name) name = nullptr;
  SDL_FUNCTIONS(SDL_DECLARE)
#undef SDL_DECLARE
};
SdlLibrary sdl;
void* sdlHandle = nullptr;

// The display libraries tell their troubles on standard error (a missing Wayland runtime
// directory, a graphics driver they cannot load, ...). The console belongs to the
// program, so while they start and stop their standard error is /dev/null.
int QuietenStandardError() {
  int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  if (null >= 0) close(null);
  return saved;
}

void RestoreStandardError(int saved) {
  if (saved < 0) return;
  dup2(saved, STDERR_FILENO);
  close(saved);
}

// SDL's own log would go to standard error at any time.
void DiscardSdlLog(void*, int, SDL_LogPriority, const char*) {}

// False when the library or one of its functions is missing: the screen cannot open.
bool LoadSdl() {
  if (sdlHandle) return true;
  void* handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  SdlLibrary loaded;
  bool complete = true;
#define SDL_RESOLVE(name) \
  loaded.name = reinterpret_cast<decltype(loaded.name)>(dlsym(handle, #name)); \
  complete = complete && loaded.name != nullptr;
  SDL_FUNCTIONS(SDL_RESOLVE)
#undef SDL_RESOLVE
  if (!complete) {
    dlclose(handle);
    return false;
  }
  sdl = loaded;
  sdlHandle = handle;  // kept for the life of the process
  sdl.SDL_LogSetOutputFunction(DiscardSdlLog, nullptr);
  return true;
}

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
int scale = 1;
std::deque<InputEvent> translated;  // a text event may carry several characters
bool pointerOutside = true;         // until the window says the pointer is over it

struct ScanKey {
  SDL_Keycode key;
  uint8_t scan;
};
// Laid out by hand, in columns.
// clang-format off
const ScanKey kExtendedKeys[] = {
    {SDLK_UP, 72},   {SDLK_DOWN, 80},   {SDLK_LEFT, 75},   {SDLK_RIGHT, 77},
    {SDLK_HOME, 71}, {SDLK_END, 79},    {SDLK_PAGEUP, 73}, {SDLK_PAGEDOWN, 81},
    {SDLK_INSERT, 82}, {SDLK_DELETE, 83}, {SDLK_F1, 59},   {SDLK_F2, 60},
    {SDLK_F3, 61},   {SDLK_F4, 62},     {SDLK_F5, 63},     {SDLK_F6, 64},
    {SDLK_F7, 65},   {SDLK_F8, 66},     {SDLK_F9, 67},     {SDLK_F10, 68},
};
// clang-format on
// The keypad without Num Lock moves the cursor, as on the PC.
const ScanKey kKeypadKeys[] = {
    {SDLK_KP_8, 72}, {SDLK_KP_2, 80}, {SDLK_KP_4, 75}, {SDLK_KP_6, 77}, {SDLK_KP_7, 71},
    {SDLK_KP_1, 79}, {SDLK_KP_9, 73}, {SDLK_KP_3, 81}, {SDLK_KP_0, 82}, {SDLK_KP_PERIOD, 83},
};

int16_t Logical(int v, int limit) {
  int l = v / scale;
  return static_cast<int16_t>(l < 0 ? 0 : l >= limit ? limit - 1 : l);
}

void Queue(InputEvent::Kind kind, int x, int y, uint16_t value) {
  translated.push_back(InputEvent{kind, Logical(x, kScreenWidth), Logical(y, kScreenHeight), value});
}

void PointerOutside(bool outside) {
  if (outside == pointerOutside) return;
  pointerOutside = outside;
  translated.push_back(InputEvent{outside ? InputEvent::PointerLeft : InputEvent::PointerEntered, 0, 0, 0});
}

// While a button is held SDL keeps reporting the pointer beyond the window's edges.
void PointerAt(int x, int y) {
  PointerOutside(x < 0 || y < 0 || x >= kScreenWidth * scale || y >= kScreenHeight * scale);
}

void QueueKey(uint16_t code) { translated.push_back(InputEvent{InputEvent::Key, 0, 0, code}); }

// UTF-8 text to Latin-1 codes; characters beyond 255 have no code on this screen.
void QueueText(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t c = *p++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0x80 && c < 0xC0) continue;  // a stray continuation byte
    if (more) c &= 0x3F >> more;
    for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
    if (more == 0 && c > 0 && c < 0x100) QueueKey(static_cast<uint16_t>(c));
  }
}

void TranslateKeyDown(const SDL_KeyboardEvent& k) {
  SDL_Keycode key = k.keysym.sym;
  bool ctrl = (k.keysym.mod & KMOD_CTRL) != 0;
  if (key == SDLK_PAUSE || (ctrl && key == SDLK_c)) {
    translated.push_back(InputEvent{InputEvent::Break, 0, 0, 0});
    return;
  }
  if (key == SDLK_RETURN || key == SDLK_KP_ENTER) return QueueKey(13);
  if (key == SDLK_ESCAPE) return QueueKey(27);
  if (key == SDLK_BACKSPACE) return QueueKey(8);
  if (key == SDLK_TAB) return QueueKey(9);
  for (const ScanKey& s : kExtendedKeys)
    if (s.key == key) return QueueKey(static_cast<uint16_t>(0x8000 + s.scan));
  if (!(k.keysym.mod & KMOD_NUM))
    for (const ScanKey& s : kKeypadKeys)
      if (s.key == key) return QueueKey(static_cast<uint16_t>(0x8000 + s.scan));
  // Ctrl with a letter gives the control code, as the PC keyboard did; plain characters
  // arrive as text events.
  if (ctrl && key >= SDLK_a && key <= SDLK_z) QueueKey(static_cast<uint16_t>(key - SDLK_a + 1));
}

void Translate(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      translated.push_back(InputEvent{InputEvent::CloseRequest, 0, 0, 0});
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_RESTORED ||
          e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        translated.push_back(InputEvent{InputEvent::Exposed, 0, 0, 0});
      if (e.window.event == SDL_WINDOWEVENT_ENTER) PointerOutside(false);
      if (e.window.event == SDL_WINDOWEVENT_LEAVE) PointerOutside(true);
      break;
    case SDL_MOUSEMOTION:
      Queue(InputEvent::PointerMoved, e.motion.x, e.motion.y, 0);
      PointerAt(e.motion.x, e.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      uint16_t bit = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_RIGHT ? 2 : 0;
      if (bit)
        Queue(e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::ButtonDown : InputEvent::ButtonUp, e.button.x, e.button.y,
              bit);
      PointerAt(e.button.x, e.button.y);
      break;
    }
    case SDL_KEYDOWN:
      TranslateKeyDown(e.key);
      break;
    case SDL_TEXTINPUT:
      QueueText(e.text.text);
      break;
    default:
      break;
  }
}

void CloseQuietly() {
  if (!sdlHandle) return;
  if (texture) sdl.SDL_DestroyTexture(texture);
  if (renderer) sdl.SDL_DestroyRenderer(renderer);
  if (window) sdl.SDL_DestroyWindow(window);
  texture = nullptr;
  renderer = nullptr;
  window = nullptr;
  translated.clear();
  sdl.SDL_Quit();  // the program is the only user of SDL
}

bool OpenQuietly(const char* title) {
  if (!LoadSdl()) return false;
  // Ctrl+C in the terminal keeps ending the process; the window's own Ctrl+C is a key.
  sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl.SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  if (sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  // Without a desktop SDL falls back to drivers that show nothing; no one could see or
  // operate the form there, so the screen has failed.
  const char* driver = sdl.SDL_GetCurrentVideoDriver();
  if (!driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) {
    sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
    sdl.SDL_Quit();
    return false;
  }
  scale = 1;
  SDL_Rect usable;
  if (sdl.SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    int s = usable.w / kScreenWidth < usable.h / kScreenHeight ? usable.w / kScreenWidth : usable.h / kScreenHeight;
    if (s > 1) scale = s;
  }
  window = sdl.SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kScreenWidth * scale,
                                kScreenHeight * scale, SDL_WINDOW_SHOWN);
  if (window) renderer = sdl.SDL_CreateRenderer(window, -1, 0);
  if (renderer)
    texture = sdl.SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth,
                                    kScreenHeight);
  if (!texture) {
    CloseQuietly();
    return false;
  }
  // The window appears under the pointer or not; SDL says which when it enters.
  pointerOutside = false;
  PointerOutside(true);
  sdl.SDL_ShowCursor(SDL_DISABLE);
  sdl.SDL_StartTextInput();
  return true;
}

bool Open(const char* title) {
  int saved = QuietenStandardError();
  bool opened = OpenQuietly(title);
  RestoreStandardError(saved);
  return opened;
}

void Close() {
  int saved = QuietenStandardError();
  CloseQuietly();
  RestoreStandardError(saved);
}

void Present(const uint32_t* picture) {
  sdl.SDL_UpdateTexture(texture, nullptr, picture, kScreenWidth * 4);
  sdl.SDL_RenderClear(renderer);
  sdl.SDL_RenderCopy(renderer, texture, nullptr, nullptr);
  sdl.SDL_RenderPresent(renderer);
}

bool NextEvent(InputEvent& event) {
  SDL_Event e;
  while (translated.empty() && sdl.SDL_PollEvent(&e)) Translate(e);
  if (translated.empty()) return false;
  event = translated.front();
  translated.pop_front();
  return true;
}

void WaitForEvent(int milliseconds) {
  if (translated.empty()) sdl.SDL_WaitEventTimeout(nullptr, milliseconds);
}

bool InputEnded() { return false; }

const DisplayBackend kWindow = {Open, Close, Present, NextEvent, WaitForEvent, InputEnded, 1};

}  // namespace

const DisplayBackend* WindowDisplayBackend() { return &kWindow; }

#else

// Built without SDL2: there is no screen to open.
const DisplayBackend* WindowDisplayBackend() { return nullptr; }

#endif
