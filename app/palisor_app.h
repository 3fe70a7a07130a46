#pragma once

class StopRequests;

// The application: prepares Qt, runs the main dialog modally as the only
// window, and ends with it.
class CPalisorApp {
public:
    // `stopRequests` was made first thing in main: a stop that came since
    // ends the window once it runs.
    int InitInstance(int& argc, char** argv, StopRequests& stopRequests);
};

extern CPalisorApp g_app;
