#pragma once
#include <functional>

// The windows' own menu, the same in both: the fault window, the backend's
// figures, the scenario items and About. The Qt window shows it as the dialog's context menu (the
// window manager owns the title bar's), palisor.exe in its system menu.

// The commands, as system-menu ids: multiples of 16 below 0xF000, as the
// system's own commands leave them.
constexpr unsigned kMenuAbout = 0x0010;
constexpr unsigned kMenuFaults = 0x0020;
constexpr unsigned kMenuLoadScenario = 0x0030;
constexpr unsigned kMenuStopScenario = 0x0040;
constexpr unsigned kMenuFigures = 0x0050;

// The items' texts. The stop item is each window's own: the system menu's
// Size has the S.
extern const char* const kMenuAboutText;
extern const char* const kMenuFaultsText;
extern const char* const kMenuFiguresText;
extern const char* const kMenuLoadScenarioText;

// What a window does for each command.
struct MenuActions {
    std::function<void()> about;
    std::function<void()> faults;
    std::function<void()> loadScenario;
    std::function<void()> stopScenario;
    std::function<void()> figures;
};

// Runs the action of command `id` (its low four bits are the system's, and
// ignored). False for an id that is not one of this menu's.
bool RunMenuCommand(unsigned id, const MenuActions& actions);
