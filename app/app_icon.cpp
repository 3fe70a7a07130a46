#include "app/app_icon.h"

QIcon AppIcon()
{
    // The images are compiled into the static library palisor_gui; naming
    // their initialiser is what makes the linker keep them.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(palisor);
        return true;
    }();
    (void)loaded;
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/palisor-%1.png").arg(size), QSize(size, size));
    return icon;
}
