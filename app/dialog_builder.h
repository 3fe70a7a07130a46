#pragma once
#include "app/dialog_template.h"

#include <QFont>
#include <QRect>
#include <vector>

class QDialog;
class QIcon;
class QWidget;

// Dialog units as Windows measures them from the dialog font: the average
// width of A-Z a-z over 52, and the font height; x = dlu * bx / 4,
// y = dlu * by / 8.
struct DialogUnits {
    double bx = 0;
    double by = 0;
    static DialogUnits FromFont(const QFont& font);
    QRect ToPixels(int x, int y, int width, int height) const;
};

// The font every dialog of the tool is laid out with.
QFont DialogFont();

struct BuiltControl {
    const ControlTemplate* tpl;
    QWidget* widget; // owned by the dialog
};

// Creates the template's controls as children of `dialog`, in template
// (= tab) order, and sizes the dialog. Static texts never clip: they widen to
// their text when the font needs more room than the template gives.
std::vector<BuiltControl> BuildDialog(QDialog* dialog, const DialogTemplate& tpl, const QIcon& icon);
