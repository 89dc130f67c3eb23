#pragma once

#include <QRasterWindow>
#include <QString>

namespace ombrel {

// The host's small fingerprint prompt: the reason, a fingerprint picture, a hint line and "Batal". It
// is modal over the window it is shown for and centred on it. "Batal", Escape and closing the prompt
// all emit cancelled(); the prompt itself only reports, whoever showed it decides what happens.
class FingerprintPrompt : public QRasterWindow {
    Q_OBJECT

public:
    // over may be null (then the prompt is a top-level window of its own).
    FingerprintPrompt(const QString& reason, QWindow* over);

    [[nodiscard]] const QString& request() const { return m_request; }
    [[nodiscard]] const QString& hint() const { return m_hint; }
    void setHint(const QString& hint);

    // Where "Batal" is drawn, in the prompt's own coordinates.
    [[nodiscard]] QRect cancelButton() const;

Q_SIGNALS:
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString m_request;
    QString m_hint;
};

} // namespace ombrel
