#pragma once
// Helpers of the dialog tests: answering a modal dialog once it is up, lowering the file-size
// limit so that a write fails as on a full disk, and writing text fixtures. Header-only.

#include "support/file_size_limit.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace dialog_testing {

// Once a modal widget of type Dialog is active, hands it to act (which should close it). Polls
// the event loop, so it must be armed before the code that runs the dialog; gives up after
// timeoutMs. The returned flag turns true when act ran.
template <typename Dialog>
std::shared_ptr<bool> whenModal(std::function<void(Dialog*)> act, int timeoutMs = 120000)
{
    auto acted = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    const QDeadlineTimer deadline(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, acted, deadline] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            *acted = true;
            act(dialog);
            return;
        }
        if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return acted;
}

// Stops writes past a size, as a full disk would (see support/file_size_limit.h).
using testing_support::FileSizeLimit;

template <typename W>
W* child(QWidget* parent, const char* name)
{
    return parent->findChild<W*>(QString::fromLatin1(name));
}

} // namespace dialog_testing
