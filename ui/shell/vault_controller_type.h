#pragma once

#include "core/vault_controller.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// Makes core's VaultController known to QML as the type of every screen's `vault` property. Core links
// no QML, so the registration lives here. Screens receive the one controller from the root; QML never
// creates one.
struct VaultControllerForeign {
    Q_GADGET
    QML_FOREIGN(ombrel::VaultController)
    QML_NAMED_ELEMENT(VaultController)
    QML_UNCREATABLE("The start-up code creates the one controller")
};

} // namespace ombrel
