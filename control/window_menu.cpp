/*
 * Holds the menu's texts and turns a command id into a call of the matching action, through a
 * small table.
 */
#include "control/window_menu.h"

#include <utility>

const char* const kMenuAboutText = "&About Palisor...";
const char* const kMenuFaultsText = "故障(&F)...";
const char* const kMenuFiguresText = "后台统计(&B)...";
const char* const kMenuLoadScenarioText = "加载场景(&L)...";

bool RunMenuCommand(unsigned id, const MenuActions& actions)
{
    // Pointers, so the functions are not copied for each lookup.
    const std::pair<unsigned, const std::function<void()>*> commands[] = {
        {kMenuAbout, &actions.about},
        {kMenuFaults, &actions.faults},
        {kMenuLoadScenario, &actions.loadScenario},
        {kMenuStopScenario, &actions.stopScenario},
        {kMenuFigures, &actions.figures},
    };
    // The mask turns 0x0023 into 0x0020. The matching action must be set, as calling an empty
    // std::function throws.
    for (const auto& [command, action] : commands)
        if ((id & 0xFFF0) == command) {
            (*action)();
            return true;
        }
    return false;
}
