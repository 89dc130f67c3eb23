#pragma once

#include <QMimeData>
#include <QString>
#include <QStringList>

namespace ombrel {

// What a copied secret offers: its text (text/plain and its UTF-8 variant), the hint
// "x-kde-passwordManagerHint" = "secret", and the two pasteboard marker types as empty entries.
//
// The data is served from this object's own members, never from QMimeData's store, so that empty()
// takes the text out of everything the platform serves from now on while the offer itself (the
// formats, and on Wayland the data source the compositor holds) stays in place. Owned by the
// QClipboard it is set on; main thread only.
class SecretMimeData final : public QMimeData {
public:
    static constexpr char kHintFormat[] = "x-kde-passwordManagerHint";
    static constexpr char kConcealedFormat[] = "org.nspasteboard.ConcealedType";
    static constexpr char kTransientFormat[] = "org.nspasteboard.TransientType";

    explicit SecretMimeData(const QString& text);
    ~SecretMimeData() override;

    // The secret while it is served; empty once emptied.
    [[nodiscard]] const QString& secret() const { return m_text; }
    // Wipes the text: every format answers with empty data from now on.
    void empty();
    [[nodiscard]] bool isEmptied() const { return m_emptied; }

    [[nodiscard]] QStringList formats() const override;
    [[nodiscard]] bool hasFormat(const QString& mimeType) const override;

protected:
    [[nodiscard]] QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QString m_text;
    bool m_emptied = false;
};

} // namespace ombrel
