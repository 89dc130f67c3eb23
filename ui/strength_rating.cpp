#include "ui/strength_rating.h"

#include <QCoreApplication>
#include <QJSEngine>

#include <cmath>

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

StrengthRating::StrengthRating(QObject* parent)
    : QObject(parent)
{
}

// Placeholder rating by length and character classes until the core estimator is wired in here.
int StrengthRating::level(const QString& password) const
{
    if (password.isEmpty())
        return -1;
    int pool = 0;
    bool lower = false, upper = false, digit = false, other = false;
    for (QChar c : password) {
        lower |= c.isLower();
        upper |= c.isUpper();
        digit |= c.isDigit();
        other |= !c.isLetterOrNumber();
    }
    pool += lower ? 26 : 0;
    pool += upper ? 26 : 0;
    pool += digit ? 10 : 0;
    pool += other ? 33 : 0;
    const double bits = password.size() * std::log2(double(std::max(pool, 2)));
    if (bits < 28)
        return 0;
    if (bits < 36)
        return 1;
    if (bits < 60)
        return 2;
    if (bits < 128)
        return 3;
    return 4;
}

QString StrengthRating::label(int level) const
{
    switch (level) {
    case 0:
        return QStringLiteral("Sangat lemah");
    case 1:
        return QStringLiteral("Lemah");
    case 2:
        return QStringLiteral("Cukup");
    case 3:
        return QStringLiteral("Kuat");
    case 4:
        return QStringLiteral("Sangat kuat");
    default:
        return {};
    }
}

} // namespace ombrel
