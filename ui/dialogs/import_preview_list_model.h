#pragma once

#include "core/vault/entry.h"
#include "ui/shell/app_export.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace ombrel {

// The new logins of an import preview as list rows (title and username, never a password), in the
// order of the file. It shares the preview's entries instead of copying them, and the list view asks
// only for the rows in sight, so a preview of 100 000 logins costs nothing more to show than one of
// ten.
class OMBREL_APP_EXPORT ImportPreviewListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ImportDialogModel")

public:
    enum Role { TitleRole = Qt::UserRole + 1, UsernameRole };

    explicit ImportPreviewListModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setEntries(QList<Entry> entries);

private:
    QList<Entry> m_entries;
};

} // namespace ombrel
