// The Windows program's resources, read back from the module as Windows
// reads them: both dialog templates control by control against the dialog
// table of the Linux window (one definition, two front ends), the string
// table, the version block and the manifest.
#include "app/dialog_template.h"
#include "res/resource.h"
#include "settings/utf16_win32.h"
#include "palisor_version.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A walk through a DLGTEMPLATEEX: the fields in order, WORD by WORD.
class TemplateReader {
public:
    // Keeps a bare pointer into the caller's data and no length, so the caller must take the
    // fields in exactly the template's order and widths.
    explicit TemplateReader(const void* data) : m_p(static_cast<const BYTE*>(data)) {}

    template <typename T>
    T Take()
    {
        // Copied rather than read through a cast pointer: after the variable-length strings a
        // field may sit at an address that does not suit its type.
        T value;
        std::memcpy(&value, m_p, sizeof value);
        m_p += sizeof value;
        return value;
    }
    // A name or ordinal: "#n" for an ordinal, the UTF-8 text otherwise.
    std::string TakeNameOrOrdinal()
    {
        // The first WORD decides the form: 0xFFFF means one more WORD holds the ordinal, 0 is an
        // empty text that takes up just this WORD, and other values are already the first
        // character.
        const WORD first = Take<WORD>();
        if (first == 0xFFFF)
            return "#" + std::to_string(Take<WORD>());
        std::wstring text;
        for (WORD c = first; c != 0; c = Take<WORD>())
            text += static_cast<wchar_t>(c);
        return Narrow(text);
    }
    // Rounds the address itself up, not an offset from the template's start: with 4, an address
    // ending in 0x16 moves on to 0x18, and one ending in 0x18 stays.
    void AlignTo(std::size_t bytes)
    {
        while (reinterpret_cast<std::uintptr_t>(m_p) % bytes)
            ++m_p;
    }

private:
    const BYTE* m_p;
};

// Windows takes a predefined class by ordinal or by name, and class names
// in any case (windres stores them upper-case).
std::string ClassOrdinal(std::string name)
{
    // The order is that of the predefined ordinals from 0x80 up, since the index is added to it:
    // "edit" is found at 1 and gives 0x81, so "#129".
    static const char* const kNames[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"};
    // The unsigned char cast keeps toupper defined for bytes above 0x7F. A name outside the table
    // comes back upper-case, which is why Expected spells RICHEDIT20W that way; an ordinal such as
    // "#128" passes through unchanged.
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < 6; ++i)
        if (name == kNames[i])
            return "#" + std::to_string(0x80 + i);
    return name;
}

struct Control {
    DWORD style, exStyle;
    int x, y, width, height;
    int id;
    std::string windowClass, text;
};

struct Dialog {
    DWORD style, exStyle;
    int width, height;
    std::string caption, font;
    int pointSize;
    std::vector<Control> controls;
};

// Returns a value, so gtest's ASSERT macros cannot be used here: a missing dialog throws, while a
// wrong header field is recorded and the reading goes on.
Dialog LoadDialog(int id)
{
    const HMODULE module = ::GetModuleHandleW(nullptr);
    // The type is given by number because RT_DIALOG is narrow or wide depending on UNICODE, while
    // this call is the wide one.
    const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5)); // RT_DIALOG
    if (!found)
        throw std::runtime_error("no dialog " + std::to_string(id));
    // The locked resource is the module's own memory; there is nothing to free.
    TemplateReader r(::LockResource(::LoadResource(module, found)));
    Dialog d {};
    EXPECT_EQ(1, r.Take<WORD>());      // dlgVer
    EXPECT_EQ(0xFFFF, r.Take<WORD>()); // signature: an extended template
    r.Take<DWORD>();                   // helpID
    d.exStyle = r.Take<DWORD>();
    d.style = r.Take<DWORD>();
    const WORD count = r.Take<WORD>();
    // The dialog's position, x then y, is stepped over and not compared.
    r.Take<short>();
    r.Take<short>();
    d.width = r.Take<short>();
    d.height = r.Take<short>();
    EXPECT_EQ("", r.TakeNameOrOrdinal()); // menu
    EXPECT_EQ("", r.TakeNameOrOrdinal()); // class
    d.caption = r.TakeNameOrOrdinal();
    // The font fields from here to the typeface exist only in a template with DS_SETFONT, a style
    // both dialog tests expect.
    d.pointSize = r.Take<WORD>();
    r.Take<WORD>(); // weight
    r.Take<BYTE>(); // italic
    r.Take<BYTE>(); // charset
    d.font = r.TakeNameOrOrdinal();
    for (WORD i = 0; i < count; ++i) {
        // Each control starts on a DWORD boundary, but the strings and extra bytes before it can
        // end short of one. Without this step the padding would be read as the helpID and all
        // later fields would shift.
        r.AlignTo(4);
        Control c {};
        r.Take<DWORD>(); // helpID
        c.exStyle = r.Take<DWORD>();
        c.style = r.Take<DWORD>();
        c.x = r.Take<short>();
        c.y = r.Take<short>();
        c.width = r.Take<short>();
        c.height = r.Take<short>();
        c.id = static_cast<int>(r.Take<DWORD>());
        c.windowClass = r.TakeNameOrOrdinal();
        c.text = r.TakeNameOrOrdinal();
        // The count of creation data is in bytes, and they must be skipped to reach the next
        // control.
        const WORD extra = r.Take<WORD>();
        for (WORD b = 0; b < extra; ++b)
            r.Take<BYTE>();
        d.controls.push_back(c);
    }
    return d;
}

// What each kind of control of the table must be in the resource template:
// its class (predefined ones by ordinal) and its style, WS_CHILD and
// WS_VISIBLE included.
struct KindInResource {
    const char* windowClass;
    DWORD style;
};

// Styles are complete, not minimal: ExpectSameControls compares for equality, so an extra bit in
// the resource fails as a missing one does.
KindInResource Expected(ControlKind kind)
{
    const DWORD base = WS_CHILD | WS_VISIBLE;
    const DWORD edit = base | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    const DWORD log = base | ES_MULTILINE | ES_AUTOHSCROLL | WS_BORDER | WS_VSCROLL | WS_TABSTOP;
    switch (kind) {
    case ControlKind::PushButton: return {"#128", base | BS_PUSHBUTTON | WS_TABSTOP};
    case ControlKind::DefaultPushButton: return {"#128", base | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP};
    case ControlKind::StaticText: return {"#130", base | SS_LEFT | WS_GROUP};
    case ControlKind::StaticIcon: return {"#130", base | SS_ICON};
    case ControlKind::Edit: return {"#129", edit};
    case ControlKind::NumberEdit: return {"#129", edit | ES_NUMBER};
    case ControlKind::DropList: return {"#133", base | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP};
    case ControlKind::LogPane: return {"RICHEDIT20W", log};
    case ControlKind::LogPaneWide: return {"RICHEDIT20W", log | WS_HSCROLL};
    }
    return {};
}

// Pairs controls by position, so the order in the resource must be the table's order too. A failed
// ASSERT leaves only this function, not the calling test.
void ExpectSameControls(const DialogTemplate& table, const Dialog& resource)
{
    EXPECT_EQ(table.caption, resource.caption);
    EXPECT_EQ(table.width, resource.width);
    EXPECT_EQ(table.height, resource.height);
    EXPECT_EQ("MS Shell Dlg", resource.font);
    EXPECT_EQ(8, resource.pointSize);
    // Must hold before the loop, which indexes both lists by the table's count.
    ASSERT_EQ(table.count, resource.controls.size());
    for (std::size_t i = 0; i < table.count; ++i) {
        const ControlTemplate& want = table.controls[i];
        const Control& got = resource.controls[i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + " \"" + want.text + "\" id " + std::to_string(want.id));
        const KindInResource kind = Expected(want.kind);
        // An extended template stores 32-bit ids. The cast to short makes 0xFFFF and 0xFFFFFFFF
        // both compare as -1.
        EXPECT_EQ(want.id, static_cast<short>(got.id));
        EXPECT_EQ(kind.windowClass, ClassOrdinal(got.windowClass));
        // The name line of the About box shows its text as is.
        const DWORD noPrefix = want.kind == ControlKind::StaticText ? SS_NOPREFIX : 0;
        // SS_NOPREFIX is tolerated on every static text; the About test checks separately that the
        // name line has it. On failure the XOR prints the differing bits in hex, that tolerated
        // bit included.
        EXPECT_EQ(kind.style, got.style & ~noPrefix) << std::hex << (kind.style ^ got.style);
        EXPECT_EQ(0u, got.exStyle);
        // An icon's text is the ordinal of its icon resource, so the table's own text is not
        // compared for it.
        EXPECT_EQ(want.kind == ControlKind::StaticIcon ? "#" + std::to_string(IDR_MAINFRAME) : std::string(want.text),
                  got.text);
        EXPECT_EQ(want.x, got.x);
        EXPECT_EQ(want.y, got.y);
        EXPECT_EQ(want.width, got.width);
        EXPECT_EQ(want.height, got.height);
    }
}

TEST(DialogResources, MainDialogIsTheTemplate)
{
    const Dialog d = LoadDialog(IDD_MAIN);
    EXPECT_EQ(static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX
                                 | DS_SETFONT | DS_FIXEDSYS),
              d.style);
    EXPECT_EQ(static_cast<DWORD>(WS_EX_APPWINDOW), d.exStyle);
    ExpectSameControls(kMainDialogTemplate, d);
}

TEST(DialogResources, AboutBoxIsTheTemplate)
{
    const Dialog d = LoadDialog(IDD_ABOUTBOX);
    EXPECT_EQ(static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS),
              d.style);
    ExpectSameControls(kAboutDialogTemplate, d);
    // The version it names is the text --version gives.
    ASSERT_GE(d.controls.size(), 2u);
    // Joined as adjacent literals, so PALISOR_VERSION must be a string literal.
    EXPECT_EQ("Palisor " PALISOR_VERSION, d.controls[1].text);
    ASSERT_EQ(4u, d.controls.size());
    EXPECT_EQ(static_cast<DWORD>(SS_NOPREFIX), d.controls[1].style & SS_NOPREFIX);
    EXPECT_EQ(IDOK, d.controls[3].id);
}

TEST(DialogResources, StringsVersionAndManifest)
{
    const HMODULE module = ::GetModuleHandleW(nullptr);
    wchar_t text[64] = {};
    ASSERT_GT(::LoadStringW(module, IDS_ABOUTBOX, text, 64), 0);
    EXPECT_EQ("&About Palisor...", Narrow(text));

    const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)); // RT_VERSION
    ASSERT_NE(nullptr, found);
    const DWORD size = ::SizeofResource(module, found);
    // The pointers VerQueryValueW hands back, fixed and value, point into this copy, so it must
    // outlive them.
    std::vector<BYTE> block(static_cast<const BYTE*>(::LockResource(::LoadResource(module, found))),
                            static_cast<const BYTE*>(::LockResource(::LoadResource(module, found))) + size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first: major 1 and minor 0 give 0x00010000.
    EXPECT_EQ(MAKELONG(0, 1), fixed->dwFileVersionMS); // 1.0
    EXPECT_EQ(MAKELONG(1, 0), fixed->dwFileVersionLS); // .0.1
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
    wchar_t* value = nullptr;
    // The key names the string table by language 0409 (US English) and code page 04b0 (1200,
    // Unicode).
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\FileVersion",
                                 reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(PALISOR_VERSION, Narrow(value));
    // The literal pins the macro as well as the resource, so a version change has to be made here
    // and in the two MAKELONG checks above.
    EXPECT_EQ("1.0.0.1", Narrow(value));

    const HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(nullptr, manifest);
    // Resource data has no terminating zero, so the length is passed explicitly.
    const std::string xml(static_cast<const char*>(::LockResource(::LoadResource(module, manifest))),
                          ::SizeofResource(module, manifest));
    // Each fragment is searched for on its own, so the order of the manifest's elements does not
    // matter, but the quoting inside a fragment must match exactly.
    for (const char* needed : {"Microsoft.Windows.Common-Controls", "<activeCodePage", ">UTF-8<", "<dpiAware",
                               ">true<", "level=\"asInvoker\"", "uiAccess=\"false\""})
        EXPECT_NE(std::string::npos, xml.find(needed)) << needed;
}

} // namespace
