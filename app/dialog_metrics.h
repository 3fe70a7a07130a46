#pragma once
#include "app/dialog_template.h"

#include <QFont>
#include <QRect>

class QPaintDevice;

// Dialog units of the templates' 8-point dialog font, whose base units are
// 6 x 13 px at 96 dpi; they scale with the screen's logical dpi.
// x = dlu * bx / 4, y = dlu * by / 8, each rounded half away from zero.
struct DialogUnits {
    double bx = 0;
    double by = 0;
    static DialogUnits ForDpi(double dpiX, double dpiY);
    QRect ToPixels(int x, int y, int width, int height) const;
};

// The CJK face at the largest size that lets every text of the template fit
// its control at these units, measured on `device` (its dpi turns points
// into pixels).
QFont FitDialogFont(const DialogTemplate& tpl, const DialogUnits& units, const QPaintDevice* device);
