#pragma once
#include <QIcon>

// The application icon in every size the resources hold.
QIcon AppIcon();
