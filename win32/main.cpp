/*
 * Passes the command line's words to g_app; its result becomes the exit code.
 */
#include "win32/palisor_app.h"
#include "win32/window_options.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return g_app.InitInstance(CommandLineWords());
}
