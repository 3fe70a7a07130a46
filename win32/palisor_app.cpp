#include "win32/palisor_app.h"

#include "control/automation.h"
#include "palisor_version.h"
#include "responders/channel_wiring.h"
#include "settings/utf16_win32.h"
#include "win32/palisor_dlg.h"
#include "win32/window_options.h"

#include <commctrl.h>

CPalisorApp g_app;

namespace {

// The rich edit library stays loaded while the dialog lives: it provides the
// class of both log panes. Only the system's copy is loaded: a DLL of that
// name beside the program or in the working folder is never looked at.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const wchar_t* name)
        : m_module(::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
    {
    }
    ~LoadedLibrary()
    {
        if (m_module)
            ::FreeLibrary(m_module);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

private:
    HMODULE m_module;
};

constexpr int kExitRefused = 2;

void ShowText(const std::string& text, UINT icon)
{
    ::MessageBoxW(nullptr, Widen(text).c_str(), L"Palisor", MB_OK | icon);
}

} // namespace

int CPalisorApp::InitInstance(const std::vector<std::string>& args)
{
    const WindowOptions options = ParseWindowOptions(args);
    if (!options.error.empty()) {
        ShowText(options.error + " (see --help)", MB_ICONERROR);
        return kExitRefused;
    }
    if (options.help || options.version) {
        ShowText(options.help ? WindowUsage() : PALISOR_VERSION_TEXT, MB_ICONINFORMATION);
        return 0;
    }
    INITCOMMONCONTROLSEX controls {sizeof controls, ICC_WIN95_CLASSES};
    (void)::InitCommonControlsEx(&controls);
    const LoadedLibrary richEdit(L"riched20.dll");
    // The faults and the scenario slot the system menu works on; the control
    // channel, the event log and the scenario the command line names; the
    // backend's figures, which the menu's figures window shows, always kept.
    AutomationOptions automationOptions = options.automation;
    automationOptions.measure = true;
    std::string error;
    const std::unique_ptr<Automation> automation = Automation::Create(automationOptions, g_panel, g_replies, error);
    if (!automation) {
        ShowText(error, MB_ICONERROR);
        return kExitRefused;
    }
    automation->Attach();
    CPalisorDlg dlg(*automation);
    dlg.DoModal(); // however it ends, the program ends
    return 0;
}
