#pragma once

#include "core/vault_controller.h"
#include "ui/shell/app_export.h"
#include "ui/shell/vault_link.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// The view model of the generator section (GeneratorView.qml): one freshly generated password or
// passphrase at a time, with its settings. It reads nothing from the vault and writes nothing to it;
// the controller is only the way to its clipboard guard. Every setting starts at its default when the
// model is made, and the section makes a new model each time it is opened. Any change of a setting,
// and regenerate(), replaces the value at once. UI thread only.
class OMBREL_APP_EXPORT GeneratorViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ombrel::VaultController* vault READ vault WRITE setVault NOTIFY vaultChanged)
    Q_PROPERTY(bool passphrase READ passphrase WRITE setPassphrase NOTIFY settingsChanged)
    Q_PROPERTY(double length READ length WRITE setLength NOTIFY settingsChanged)
    Q_PROPERTY(double words READ words WRITE setWords NOTIFY settingsChanged)
    Q_PROPERTY(int lengthShown READ lengthShown NOTIFY settingsChanged)
    Q_PROPERTY(int wordsShown READ wordsShown NOTIFY settingsChanged)
    Q_PROPERTY(bool upper READ upper WRITE setUpper NOTIFY settingsChanged)
    Q_PROPERTY(bool digits READ digits WRITE setDigits NOTIFY settingsChanged)
    Q_PROPERTY(bool symbols READ symbols WRITE setSymbols NOTIFY settingsChanged)
    Q_PROPERTY(QString value READ value NOTIFY valueChanged)

public:
    static constexpr int kMinLength = 8;
    static constexpr int kMaxLength = 64;
    static constexpr int kMinWords = 3;
    static constexpr int kMaxWords = 10;

    explicit GeneratorViewModel(QObject* parent = nullptr);

    [[nodiscard]] VaultController* vault() const { return m_vault.get(); }
    void setVault(VaultController* vault);

    [[nodiscard]] bool passphrase() const { return m_passphrase; }
    void setPassphrase(bool passphrase);
    // The sliders' values; the generator takes them rounded to whole numbers within their ranges.
    [[nodiscard]] double length() const { return m_length; }
    void setLength(double length);
    [[nodiscard]] double words() const { return m_words; }
    void setWords(double words);
    [[nodiscard]] int lengthShown() const;
    [[nodiscard]] int wordsShown() const;
    [[nodiscard]] bool upper() const { return m_upper; }
    void setUpper(bool upper);
    [[nodiscard]] bool digits() const { return m_digits; }
    void setDigits(bool digits);
    [[nodiscard]] bool symbols() const { return m_symbols; }
    void setSymbols(bool symbols);
    [[nodiscard]] QString value() const { return m_value; }

    // A segment was clicked: sets the mode and makes a new value, also when the mode stays.
    Q_INVOKABLE void chooseMode(bool passphrase);
    // A new value with the current settings.
    Q_INVOKABLE void regenerate();
    // Hands the value to the clipboard guard; the toast follows once it is there, unless the vault
    // was locked meanwhile. The value stays as it is.
    Q_INVOKABLE void copy();

Q_SIGNALS:
    // A toast for the window to show (the screen hands it to the shell).
    void toast(const QString& message);
    void vaultChanged();
    void settingsChanged();
    void valueChanged();

private:
    [[nodiscard]] bool live() const { return m_vault.live(); }

    VaultLink m_vault;
    bool m_passphrase = false;
    double m_length = 20;
    double m_words = 5;
    bool m_upper = true;
    bool m_digits = true;
    bool m_symbols = true;
    QString m_value;
};

} // namespace ombrel
