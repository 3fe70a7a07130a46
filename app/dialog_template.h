#pragma once
#include <cstddef>

// The dialogs as data: every control with its kind, id, text and place in
// dialog units. The widgets are built from these tables in this order, which
// is also the tab order. The tables are made from res/palisor.rc
// (app/dialog_template.cpp).
enum class ControlKind {
    PushButton,
    DefaultPushButton,
    StaticText,
    StaticIcon,
    Edit,        // any text may be typed
    NumberEdit,  // only digits may be typed
    DropList,    // pick-only, unsorted
    LogPane,     // multi-line traffic log, wraps
    LogPaneWide, // multi-line traffic log with a horizontal scroll bar
};

struct ControlTemplate {
    ControlKind kind;
    int id; // IDC_STATIC (-1) for static controls
    const char* text;
    int x, y, width, height;
};

struct DialogTemplate {
    const char* caption;
    int width, height;
    const ControlTemplate* controls;
    std::size_t count;
};

extern const DialogTemplate kMainDialogTemplate;  // IDD_MAIN
extern const DialogTemplate kAboutDialogTemplate; // IDD_ABOUTBOX
