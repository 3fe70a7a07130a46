#include "control/window_menu.h"

const char* const kMenuAboutText = "&About Palisor...";
const char* const kMenuFaultsText = "故障(&F)...";
const char* const kMenuLoadScenarioText = "加载场景(&L)...";

bool RunMenuCommand(unsigned id, const MenuActions& actions)
{
    switch (id & 0xFFF0) {
    case kMenuAbout:
        actions.about();
        return true;
    case kMenuFaults:
        actions.faults();
        return true;
    case kMenuLoadScenario:
        actions.loadScenario();
        return true;
    case kMenuStopScenario:
        actions.stopScenario();
        return true;
    default:
        return false;
    }
}
