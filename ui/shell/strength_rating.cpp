/*
 * Lets QML rate a password through core's strength estimate and turn the resulting index back into
 * a label. The two calls share no state, so a label can be asked for without a password.
 */
#include "ui/shell/strength_rating.h"

#include "core/tools/strength.h"

#include <QCoreApplication>
#include <QJSEngine>

namespace ombrel {

StrengthRating* StrengthRating::create(QQmlEngine*, QJSEngine*)
{
    static StrengthRating* rating = [] {
        auto* r = new StrengthRating(qApp);
        QJSEngine::setObjectOwnership(r, QJSEngine::CppOwnership);
        return r;
    }();
    return rating;
}

StrengthRating::StrengthRating(QObject* parent) : QObject(parent) {}

int StrengthRating::level(const QString& password) const
{
    if (password.isEmpty())
        return -1;
    return strengthIndex(estimateStrength(password));
}

QString StrengthRating::label(int level) const
{
    // Checked before the cast to the enum; the -1 that level returns for an empty password ends
    // here as an empty label.
    if (level < 0 || level > strengthIndex(Strength::veryStrong))
        return {};
    return strengthLabel(static_cast<Strength>(level));
}

} // namespace ombrel
