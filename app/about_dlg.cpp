#include "app/about_dlg.h"

#include "app/app_icon.h"
#include "app/dialog_builder.h"
#include "res/resource.h"

#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    for (const BuiltControl& c : BuildDialog(this, kAboutDialogTemplate, AppIcon())) {
        if (c.tpl->id == IDOK) {
            auto* ok = static_cast<QPushButton*>(c.widget);
            connect(ok, &QPushButton::clicked, this, &QDialog::accept);
            ok->setFocus();
        }
    }
}
