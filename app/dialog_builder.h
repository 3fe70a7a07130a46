#pragma once
#include "app/dialog_page.h"
#include "app/dialog_template.h"

#include <vector>

class QDialog;
class QIcon;
class QWidget;

struct BuiltControl {
    const ControlTemplate* tpl;
    QWidget* widget; // owned by the dialog
};

// Creates the template's controls on a scrolling page of `dialog`, in
// template (= tab) order, and sizes the dialog to the template at its
// screen's dpi. With anchors the window can be resized and minimised and the
// controls follow the anchors; without, it keeps the template's size.
std::vector<BuiltControl> BuildDialog(QDialog* dialog, const DialogTemplate& tpl, const QIcon& icon,
                                      AnchorRule anchors = nullptr);
