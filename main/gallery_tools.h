#pragma once

#include "core/vault_controller.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QQuickItem;

namespace ombrel {

class HomeScreenModel;

// The generator and health sections on a home screen already drawn (root) over the gallery's vault,
// which holds flagged sample logins: the generator in both modes, then the health view flagged, while
// a check runs, healthy and empty. It changes the vault's entries (healthy, then none) and leaves
// the home screen in the "all" section; each state ends with grab(name).
QCoro::Task<> showToolSections(QQuickItem* root, VaultController* vault, HomeScreenModel* home,
                               std::function<void(const QString&)> grab);

} // namespace ombrel
