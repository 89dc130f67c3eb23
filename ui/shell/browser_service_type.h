#pragma once

#include "core/browser/browser_service.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// Makes core's BrowserService known to QML as the type of `browser` properties (core links no QML).
// The pairing dialog and the security section receive the one service from the root.
struct BrowserServiceForeign {
    Q_GADGET
    QML_FOREIGN(ombrel::browser::BrowserService)
    QML_NAMED_ELEMENT(BrowserService)
    QML_UNCREATABLE("The start-up code creates the one browser link")
};

} // namespace ombrel
