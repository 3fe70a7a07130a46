#pragma once
#include "app/dialog_metrics.h"
#include "app/dialog_template.h"

#include <QWidget>
#include <vector>

class QDialog;
class QScrollArea;

// How a control follows the page when it is larger than the template: the
// shares of the extra width and height by which its edges move.
struct Anchor {
    double moveX = 0, moveY = 0; // left and top edges
    double growX = 0, growY = 0; // right and bottom edges, on top of the move
};
using AnchorRule = Anchor (*)(const ControlTemplate&);

// The surface that carries a dialog's controls, filling the dialog. It is
// never smaller than the template at its screen's dpi: a smaller window
// scrolls it, and shows each control whole as it takes the focus. Extra room
// goes to the controls by their anchors.
class DialogPage : public QWidget {
public:
    // Without anchors the window keeps the template's size.
    DialogPage(QDialog* dialog, const DialogTemplate& tpl, AnchorRule anchors);

    void Add(const ControlTemplate& c, QWidget* control);
    // Units and font for the dpi of the page's screen, every control at its
    // template place; sizes the window to the template, within the screen.
    void Rescale();
    QSize TemplateSize() const { return minimumSize(); }

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Item {
        const ControlTemplate* tpl;
        QWidget* control;
        Anchor anchor;
        QRect home; // at the template size
    };

    QRect HomeRect(const ControlTemplate& c, const DialogUnits& units, QWidget* control) const;
    void Place();
    QMargins FrameMargins() const;
    void SizeWindow();
    void CentreWindow();
    bool DpiChanged() const;
    void ShowWhole(QWidget* control);

    QScrollArea* m_area;
    const DialogTemplate& m_tpl;
    AnchorRule m_anchors;
    std::vector<Item> m_items;
    int m_dpiX = 0, m_dpiY = 0;
    bool m_shown = false;
};
