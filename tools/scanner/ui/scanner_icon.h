// The scanner's icon: the main window's, the About box's and the application's.
#pragma once

#include <QIcon>

namespace tarvek::scanner {

QIcon scannerIcon();

}  // namespace tarvek::scanner
