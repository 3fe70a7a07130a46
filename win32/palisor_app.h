#pragma once
#include <string>
#include <vector>

// The application object: reads the command line, prepares the common
// controls and the rich edit control, then runs the main dialog modally; the
// program ends with it.
class CPalisorApp {
public:
    // `args`: the command line's words, the program's name first. The
    // process's exit code: 2 when the command line or an automation option it names is
    // refused (said in a message box, as a window program has no console).
    int InitInstance(const std::vector<std::string>& args);
};

extern CPalisorApp g_app;
