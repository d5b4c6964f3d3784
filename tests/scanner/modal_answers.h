// Answers the modal dialogs, message boxes and popup menus that a widget test opens: each
// answer waits (on the event loop, without blocking it) for the next window of its kind and
// then acts on it, so the test can call code that runs exec().
#pragma once

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace tarvek::scanner::testing {

// Calls `act` with the first active modal widget of type T that appears.
template <typename T>
void answerModal(std::function<void(T*)> act, int triesLeft = 250) {
    QTimer::singleShot(20, [act = std::move(act), triesLeft]() mutable {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            act(widget);
        } else if (triesLeft > 0) {
            answerModal<T>(std::move(act), triesLeft - 1);
        }
    });
}

// Calls `act` with the popup menu once one is open.
inline void answerMenu(std::function<void(QMenu*)> act, int triesLeft = 250) {
    QTimer::singleShot(20, [act = std::move(act), triesLeft]() mutable {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            act(menu);
        } else if (triesLeft > 0) {
            answerMenu(std::move(act), triesLeft - 1);
        }
    });
}

}  // namespace tarvek::scanner::testing
