// The curses functions and variables the local screens use, taken from
// libncursesw (and the libtinfo it brings) only when a screen is first
// drawn or a terminal first described. A call that shows no screen (a door
// server's, a headless BBS node's) never maps them: each library costs
// every process a few private pages, and a door server holds many.
//
// Each function here stands for the library's own: it loads the library
// at its first use, calls the real function and copies the variables
// curses keeps (stdscr, LINES, COLORS...) into this program's, which only
// curses writes. Without the library every call fails as curses fails
// (setupterm reports no terminal), so the door runs without a local screen.
#include <dlfcn.h>
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace {

constexpr char kLibrary[] = "libncursesw.so.6";

void* Library() {
  static void* const handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

void* Symbol(const char* name) { return Library() != nullptr ? dlsym(Library(), name) : nullptr; }

template <typename T>
T* Variable(const char* name) {
  return static_cast<T*>(Symbol(name));
}

// The library's variables into this program's, after every call.
void Sync() {
  static int* const colors = Variable<int>("COLORS");
  static int* const pairs = Variable<int>("COLOR_PAIRS");
  static int* const width = Variable<int>("COLS");
  static int* const height = Variable<int>("LINES");
  static WINDOW** const standard = Variable<WINDOW*>("stdscr");
  static WINDOW** const current = Variable<WINDOW*>("curscr");
  static TERMINAL** const terminal = Variable<TERMINAL*>("cur_term");
  if (colors != nullptr) COLORS = *colors;
  if (pairs != nullptr) COLOR_PAIRS = *pairs;
  if (width != nullptr) COLS = *width;
  if (height != nullptr) LINES = *height;
  if (standard != nullptr) stdscr = *standard;
  if (current != nullptr) curscr = *current;
  if (terminal != nullptr) cur_term = *terminal;
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(Symbol(name));
}

}  // namespace

extern "C" {

int COLORS = 0;
int COLOR_PAIRS = 0;
int COLS = 0;
int LINES = 0;
WINDOW* stdscr = nullptr;
WINDOW* curscr = nullptr;
TERMINAL* cur_term = nullptr;

// One function: its real self, looked up once, called with the arguments,
// the variables copied after it; fail when the library is not there.
#define QUIBBET_CURSES(result, name, parameters, arguments, fail) \
  result name parameters {                                        \
    static const auto real = Real<decltype(&::name)>(#name);      \
    if (real == nullptr) return fail;                             \
    result r = real arguments;                                    \
    Sync();                                                       \
    return r;                                                     \
  }

int setupterm(const char* type, int fd, int* error) {
  static const auto real = Real<decltype(&::setupterm)>("setupterm");
  if (real == nullptr) {
    if (error != nullptr) *error = -1;  // as with no terminal database
    return ERR;
  }
  const int r = real(type, fd, error);
  Sync();
  return r;
}

void delscreen(SCREEN* screen) {
  static const auto real = Real<decltype(&::delscreen)>("delscreen");
  if (real == nullptr) return;
  real(screen);
  Sync();
}

QUIBBET_CURSES(int, del_curterm, (TERMINAL * terminal), (terminal), ERR)
QUIBBET_CURSES(char*, tigetstr, (const char* name), (name), reinterpret_cast<char*>(-1))
QUIBBET_CURSES(int, tigetnum, (const char* name), (name), -2)
QUIBBET_CURSES(SCREEN*, newterm, (const char* type, FILE* out, FILE* in), (type, out, in), nullptr)
QUIBBET_CURSES(int, endwin, (void), (), ERR)
QUIBBET_CURSES(int, raw, (void), (), ERR)
QUIBBET_CURSES(int, noecho, (void), (), ERR)
QUIBBET_CURSES(int, nonl, (void), (), ERR)
QUIBBET_CURSES(int, intrflush, (WINDOW * window, bool on), (window, on), ERR)
QUIBBET_CURSES(int, typeahead, (int fd), (fd), ERR)
QUIBBET_CURSES(int, leaveok, (WINDOW * window, bool on), (window, on), ERR)
QUIBBET_CURSES(int, scrollok, (WINDOW * window, bool on), (window, on), ERR)
QUIBBET_CURSES(int, clearok, (WINDOW * window, bool on), (window, on), ERR)
QUIBBET_CURSES(bool, has_colors, (void), (), false)
QUIBBET_CURSES(int, start_color, (void), (), ERR)
QUIBBET_CURSES(int, assume_default_colors, (int fg, int bg), (fg, bg), ERR)
QUIBBET_CURSES(int, init_pair, (NCURSES_PAIRS_T pair, NCURSES_COLOR_T fg, NCURSES_COLOR_T bg), (pair, fg, bg), ERR)
QUIBBET_CURSES(int, resizeterm, (int rows, int cols), (rows, cols), ERR)
QUIBBET_CURSES(int, setcchar,
               (cchar_t * cell, const wchar_t* text, const attr_t attributes, NCURSES_PAIRS_T pair,
                const void* options),
               (cell, text, attributes, pair, options), ERR)
QUIBBET_CURSES(int, wmove, (WINDOW * window, int y, int x), (window, y, x), ERR)
QUIBBET_CURSES(int, wadd_wch, (WINDOW * window, const cchar_t* cell), (window, cell), ERR)
QUIBBET_CURSES(int, move, (int y, int x), (y, x), ERR)
QUIBBET_CURSES(int, refresh, (void), (), ERR)
QUIBBET_CURSES(int, curs_set, (int visibility), (visibility), ERR)
QUIBBET_CURSES(int, beep, (void), (), ERR)

#undef QUIBBET_CURSES

}  // extern "C"
