#include "win32/palisor_app.h"

#include "control/test_hooks.h"
#include "responders/channel_wiring.h"
#include "win32/palisor_dlg.h"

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

} // namespace

int CPalisorApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls {sizeof controls, ICC_WIN95_CLASSES};
    (void)::InitCommonControlsEx(&controls);
    const LoadedLibrary richEdit(L"riched20.dll");
    // The faults and the scenario slot the system menu works on.
    std::string error;
    const std::unique_ptr<TestHooks> hooks = TestHooks::Create({}, g_panel, g_replies, error);
    if (!hooks)
        return 2;
    hooks->Attach();
    CPalisorDlg dlg(*hooks);
    dlg.DoModal(); // however it ends, the program ends
    return 0;
}
