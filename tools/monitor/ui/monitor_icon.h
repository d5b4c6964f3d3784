// The monitor's icon: the window's and the application's.
#pragma once

#include <QIcon>

namespace tarvek::monitor {

QIcon monitorIcon();

}  // namespace tarvek::monitor
