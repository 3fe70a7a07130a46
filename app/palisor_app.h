#pragma once

// The application: prepares Qt, runs the main dialog modally as the only
// window, and ends with it.
class CPalisorApp {
public:
    int InitInstance(int& argc, char** argv);
};

extern CPalisorApp g_app;
