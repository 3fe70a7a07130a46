#pragma once

// The application object: prepares the common controls and the rich edit
// control, then runs the main dialog modally; the program ends with it.
class CPalisorApp {
public:
    // The process's exit code.
    int InitInstance();
};

extern CPalisorApp g_app;
