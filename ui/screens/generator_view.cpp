/*
 * Makes a password or passphrase and remakes it when a setting changes. A setting's setter stores
 * the field, emits settingsChanged and calls regenerate(), which reads the fields, so the field
 * must be stored first. Slider values stay raw in their fields and become whole numbers in
 * wholeIn() when read for display or generation. The vault is needed for copying alone.
 */
#include "ui/screens/generator_view.h"

#include "core/tools/password_tools.h"
#include "ui/shell/screen_tasks.h"
#include "ui/shell/user_texts.h"

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>

namespace ombrel {

namespace {

// A slider's value as the whole number it stands for, kept within the slider's range.
int wholeIn(double value, int low, int high)
{
    // Converting NaN or infinity to int is undefined, and so is a huge value, hence the clamp
    // before the cast. For 8 to 64, 20.5 gives 21 and 70 gives 64.
    if (!std::isfinite(value))
        return low;
    return int(std::clamp<double>(std::round(value), low, high));
}

} // namespace

GeneratorViewModel::GeneratorViewModel(QObject* parent) : QObject(parent)
{
    // A value is there from the start, before a vault is set.
    regenerate();
}

void GeneratorViewModel::setVault(VaultController* vault)
{
    if (m_vault.set(vault, this))
        Q_EMIT vaultChanged();
}

int GeneratorViewModel::lengthShown() const
{
    return wholeIn(m_length, kMinLength, kMaxLength);
}

int GeneratorViewModel::wordsShown() const
{
    return wholeIn(m_words, kMinWords, kMaxWords);
}

void GeneratorViewModel::setPassphrase(bool passphrase)
{
    if (m_passphrase == passphrase)
        return;
    chooseMode(passphrase);
}

void GeneratorViewModel::chooseMode(bool passphrase)
{
    m_passphrase = passphrase;
    Q_EMIT settingsChanged();
    regenerate();
}

void GeneratorViewModel::setLength(double length)
{
    if (m_length == length)
        return;
    m_length = length;
    Q_EMIT settingsChanged();
    regenerate();
}

void GeneratorViewModel::setWords(double words)
{
    if (m_words == words)
        return;
    m_words = words;
    Q_EMIT settingsChanged();
    regenerate();
}

void GeneratorViewModel::setUpper(bool upper)
{
    if (m_upper == upper)
        return;
    m_upper = upper;
    Q_EMIT settingsChanged();
    regenerate();
}

void GeneratorViewModel::setDigits(bool digits)
{
    if (m_digits == digits)
        return;
    m_digits = digits;
    Q_EMIT settingsChanged();
    regenerate();
}

void GeneratorViewModel::setSymbols(bool symbols)
{
    if (m_symbols == symbols)
        return;
    m_symbols = symbols;
    Q_EMIT settingsChanged();
    regenerate();
}

void GeneratorViewModel::regenerate()
{
    m_value =
        m_passphrase
            ? generatePassphrase(wordsShown())
            : generatePassword({.length = lengthShown(), .upper = m_upper, .digits = m_digits, .symbols = m_symbols});
    Q_EMIT valueChanged();
}

void GeneratorViewModel::copy()
{
    if (!live() || m_value.isEmpty())
        return;
    // The vault may lock while the copy is under way, so live() is asked again before the toast.
    QCoro::connect(copied(m_vault->clipboardGuard(), m_value), this, [this](bool done) {
        if (done && live())
            Q_EMIT toast(texts::generatorCopied);
    });
}

} // namespace ombrel
