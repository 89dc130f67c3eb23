#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QQuickItem;

namespace ombrel {

class VaultController;

// The gallery's scenes of the security section on a home screen already shown in root for an open,
// throw-away vault: the rows without and with PIN and fingerprint unlock, each fingerprint subtitle,
// and both dialogs with their problem lines; each scene ends with grab(name). Leaves the vault with a
// PIN set and the home screen on the security section.
QCoro::Task<> showSecurityScenes(QQuickItem* root, VaultController* vault, std::function<void(const QString&)> grab);

} // namespace ombrel
