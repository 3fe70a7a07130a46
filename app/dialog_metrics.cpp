#include "app/dialog_metrics.h"

#include <QFontMetricsF>
#include <QString>
#include <cmath>

namespace {

// The texts were laid out for a 9-point CJK face: the long note under the
// 232 channels fills its 297 units at that size. The templates' own 8 points
// is the floor; below it a text widens its control instead.
constexpr double kLargestPoints = 9.0;
constexpr double kSmallestPoints = 8.0;
constexpr double kPointStep = 0.25;

bool HasTextToFit(const ControlTemplate& c)
{
    switch (c.kind) {
    case ControlKind::StaticText:
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton:
        return c.text[0] != '\0';
    default:
        return false;
    }
}

bool TextsFit(const DialogTemplate& tpl, const DialogUnits& units, const QFont& font, const QPaintDevice* device)
{
    const QFontMetricsF fm(font, device);
    for (std::size_t i = 0; i < tpl.count; ++i) {
        const ControlTemplate& c = tpl.controls[i];
        if (!HasTextToFit(c))
            continue;
        const int room = units.ToPixels(c.x, c.y, c.width, c.height).width();
        if (fm.horizontalAdvance(QString::fromUtf8(c.text)) > room)
            return false;
    }
    return true;
}

} // namespace

DialogUnits DialogUnits::ForDpi(double dpiX, double dpiY)
{
    DialogUnits u;
    u.bx = 6.0 * dpiX / 96.0;
    u.by = 13.0 * dpiY / 96.0;
    return u;
}

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const
{
    auto px = [&](int dlu) { return int(std::lround(dlu * bx / 4.0)); };
    auto py = [&](int dlu) { return int(std::lround(dlu * by / 8.0)); };
    return QRect(px(x), py(y), px(width), py(height));
}

QFont FitDialogFont(const DialogTemplate& tpl, const DialogUnits& units, const QPaintDevice* device)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setStyleHint(QFont::SansSerif);
    for (double points = kLargestPoints; points > kSmallestPoints; points -= kPointStep) {
        font.setPointSizeF(points);
        if (TextsFit(tpl, units, font, device))
            return font;
    }
    font.setPointSizeF(kSmallestPoints);
    return font;
}
