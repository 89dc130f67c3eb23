#pragma once

#include "ui/shell/app_export.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace ombrel {

// Password strength for the strength meter (QML singleton "StrengthRating"): the level index
// (0 veryWeak .. 4 veryStrong) and its Indonesian label.
class OMBREL_APP_EXPORT StrengthRating : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static StrengthRating* create(QQmlEngine*, QJSEngine*);

    // Level of a password; -1 for the empty password (the meter then lights nothing).
    Q_INVOKABLE int level(const QString& password) const;
    // "Sangat lemah", "Lemah", "Cukup", "Kuat", "Sangat kuat"; empty for anything else.
    Q_INVOKABLE QString label(int level) const;

private:
    explicit StrengthRating(QObject* parent = nullptr);
};

} // namespace ombrel
